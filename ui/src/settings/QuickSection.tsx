// The quick-actions section: the global shortcuts with their capture, and the quick-action bar (where it
// shows, its applications, its buttons and their order, and a preview).
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { ChevronDown, ChevronUp, GripVertical, Languages, Loader2, Plus, SpellCheck, X } from "lucide-react";
import { Button, Combo, IconButton, Switch, inputClass } from "../shell/components";
import {
  byPlatform,
  classNames,
  comboFromKeyEvent,
  inDesktopApp,
  invoke,
  isValidProgramName,
  keyLabel,
  useDesktopHotkeys,
  useHotkeyOwner,
} from "../shell/desktop";
import { pickText } from "../shell/i18n";
import { desktopName, type AppEntry } from "../shell/platform";
import type { QuickActionSettings } from "../shell/quickActions";
import { useStore, useT } from "../shell/store";
import { QuickActionBar } from "../quickbar/QuickActionBar";
import { QUICK_ACTIONS, type QuickActionId } from "../quickbar/actions";
import { Extra, Group, Row } from "./Layout";
import {
  DEFAULT_ITEMS,
  HOTKEY_LABELS,
  addTypedApp,
  appBadge,
  isDefaultOrder,
  judgeCapture,
  listedHotkeyActions,
  moveItem,
  quickRows,
  runningNotListed,
  setItemEnabled,
  swapItem,
  type HotkeyAction,
} from "./quickRules";

/** The applications running now: the program's answer, or the prototype's known applications. */
function loadRunningApps(): Promise<AppEntry[]> {
  if (!inDesktopApp) return import("../prototype/personas").then(({ KNOWN_APPS }) => KNOWN_APPS);
  return invoke<AppEntry[]>("running_apps").then(
    (answer) => (Array.isArray(answer) ? answer : []),
    () => [],
  );
}

export function AppBadge({ app }: { app: AppEntry }) {
  const badge = appBadge(app);
  return (
    <span
      aria-hidden
      className="inline-flex h-5 w-5 shrink-0 items-center justify-center rounded-[4px] text-[11px] font-semibold text-white"
      style={{ backgroundColor: badge.color }}
      data-badge={badge.color}
    >
      {badge.letter}
    </span>
  );
}

function AppLine({ app, children }: { app: AppEntry; children?: ReactNode }) {
  return (
    <li className="flex items-center gap-2 px-3 py-2">
      <AppBadge app={app} />
      <span className="min-w-0 flex-1 truncate">{app.name}</span>
      <span className="font-mono text-[12px] text-ink-3">{app.exe}</span>
      {children}
    </li>
  );
}

/** The notice of a session whose desktop owns the shortcuts: by the desktop's name, or without one. */
export function ownerNotice(desktop: string | null, t: (vi: string, ja: string) => string): string {
  if (desktop === null) {
    return t(
      "Phiên này dùng Wayland: phím tắt do môi trường desktop quản lý. Hãy đổi chúng trong phần cài đặt bàn phím của desktop.",
      "このセッションは Wayland のため、ショートカットはデスクトップ環境が管理しています。デスクトップのキーボード設定で変更してください。",
    );
  }
  return t(
    `Phiên này dùng Wayland: phím tắt do ${desktop} quản lý. Hãy đổi chúng trong phần cài đặt bàn phím của ${desktop}.`,
    `このセッションは Wayland のため、ショートカットは ${desktop} が管理しています。${desktop} のキーボード設定で変更してください。`,
  );
}

function ShortcutsGroup({ name }: { name: string }) {
  const t = useT();
  const { settings, updateSettings, showToast } = useStore();
  const owner = useHotkeyOwner();
  const desktopHotkeys = useDesktopHotkeys();
  const [capturing, setCapturing] = useState<HotkeyAction | null>(null);
  const listed = listedHotkeyActions(settings.meetingSubtitles === true);
  const rows = quickRows(settings.language, settings.meetingSubtitles === true).shortcuts;

  const onKeyDown = (action: HotkeyAction, event: ReactKeyboardEvent<HTMLButtonElement>) => {
    if (capturing !== action) return;
    event.preventDefault();
    if (event.key === "Escape") {
      setCapturing(null);
      return;
    }
    const verdict = judgeCapture(comboFromKeyEvent(event), action, settings.hotkeys, listed);
    if (verdict.kind === "needsModifier") {
      const win = keyLabel("Win");
      showToast(t(`Phím tắt toàn cục cần có Ctrl, Alt hoặc ${win}`, `ショートカットには Ctrl、Alt、${win} のいずれかが必要です`));
    } else if (verdict.kind === "clash") {
      const combo = settings.hotkeys[verdict.other];
      const label = pickText(settings.language, ...HOTKEY_LABELS[verdict.other]);
      showToast(t(`${combo} đang dùng cho "${label}"`, `${combo} は「${label}」で使用中です`));
    } else if (verdict.kind === "save") {
      updateSettings({ hotkeys: verdict.hotkeys });
      setCapturing(null);
    }
  };

  return (
    <Group
      title={t("Phím tắt", "ショートカット")}
      sectionName={name}
      rows={rows}
      hint={
        owner === null
          ? t("Phím tắt hoạt động trong mọi ứng dụng. Bấm vào một tổ hợp để đổi.", "どのアプリでも使えます。組み合わせをクリックすると変更できます。")
          : t("Phím tắt hoạt động trong mọi ứng dụng.", "どのアプリでも使えます。")
      }
    >
      {owner !== null && (
        <Extra>
          <p className="px-4 py-3 text-ink-2" data-notice="hotkey-owner">
            {ownerNotice(desktopName(owner), t)}
          </p>
        </Extra>
      )}
      {listed.map((action, index) => {
        const label = rows[index].label;
        if (owner !== null) {
          const combo = desktopHotkeys[action] ?? settings.hotkeys[action];
          return (
            <Row key={action} label={label}>
              <span aria-label={t(`Phím tắt: ${label}`, `ショートカット: ${label}`)}>{combo ? <Combo combo={combo} /> : "—"}</span>
            </Row>
          );
        }
        const active = capturing === action;
        return (
          <Row key={action} label={label}>
            <button
              type="button"
              aria-label={t(`Phím tắt: ${label}`, `ショートカット: ${label}`)}
              aria-pressed={active}
              data-hotkey={action}
              onClick={() => setCapturing(action)}
              onBlur={() => setCapturing((current) => (current === action ? null : current))}
              onKeyDown={(event) => onKeyDown(action, event)}
              className={classNames(
                "inline-flex h-8 min-w-[150px] items-center justify-center rounded-[6px] border px-2",
                active ? "border-accent bg-accent-soft text-accent" : "border-line bg-surface hover:bg-hover",
              )}
            >
              {active ? t("Nhấn tổ hợp phím mới...", "新しい組み合わせを押してください…") : <Combo combo={settings.hotkeys[action]} />}
            </button>
          </Row>
        );
      })}
    </Group>
  );
}

function RunningAppsMenu({
  apps,
  onPick,
  onAnswer,
}: {
  apps: AppEntry[];
  onPick: (app: AppEntry) => void;
  onAnswer: (running: AppEntry[]) => void;
}) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [running, setRunning] = useState<AppEntry[] | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [open]);
  const toggle = () => {
    if (open) {
      setOpen(false);
      return;
    }
    setOpen(true);
    setRunning(null);
    void loadRunningApps().then((answer) => {
      onAnswer(answer);
      setRunning(answer);
    });
  };
  const offered = running ? runningNotListed(running, apps) : [];
  return (
    <div ref={box} className="relative">
      <Button size="sm" onClick={toggle} aria-expanded={open}>
        <Plus size={14} aria-hidden />
        {t("Thêm ứng dụng đang chạy", "実行中のアプリを追加")}
      </Button>
      {open && (
        <div
          role="menu"
          aria-label={t("Ứng dụng đang chạy", "実行中のアプリ")}
          className="absolute z-10 mt-1 max-h-[256px] w-80 overflow-y-auto rounded-lg border border-line bg-surface py-1 shadow-lg"
        >
          {running === null ? (
            <div className="flex items-center gap-2 px-3 py-2 text-ink-3">
              <Loader2 size={14} className="animate-spin" aria-hidden />
              {t("Đang tìm ứng dụng đang mở...", "開いているアプリを探しています...")}
            </div>
          ) : offered.length === 0 ? (
            <div className="px-3 py-2 text-ink-3">
              {t(
                "Không có ứng dụng đang mở nào khác. Mở ứng dụng đó rồi thử lại, hoặc gõ tên file.",
                "ほかに開いているアプリはありません。そのアプリを開いてからもう一度試すか、ファイル名を入力してください。",
              )}
            </div>
          ) : (
            offered.map((app) => (
              <button
                key={app.exe}
                type="button"
                role="menuitem"
                className="flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-hover"
                onClick={() => {
                  onPick(app);
                  setOpen(false);
                }}
              >
                <AppBadge app={app} />
                <span className="min-w-0 flex-1 truncate">{app.name}</span>
                <span className="font-mono text-[12px] text-ink-3">{app.exe}</span>
              </button>
            ))
          )}
        </div>
      )}
    </div>
  );
}

function AppListEditor({ apps, onChange }: { apps: AppEntry[]; onChange: (apps: AppEntry[]) => void }) {
  const t = useT();
  const { showToast } = useStore();
  const [typed, setTyped] = useState("");
  // The last running-apps answer, which the typed-name form takes display names from.
  const [lastRunning, setLastRunning] = useState<AppEntry[]>([]);
  const example = byPlatform("Zalo.exe", "zalo");
  const submit = () => {
    const result = addTypedApp(apps, typed, lastRunning, isValidProgramName);
    if (result.kind === "invalid") {
      showToast(t(`Nhập tên file chương trình, ví dụ: ${example}`, `プログラムのファイル名を入力してください（例: ${example}）`));
    } else if (result.kind === "duplicate") {
      showToast(t(`${result.name} đã có trong danh sách`, `${result.name} はすでにリストにあります`));
    } else {
      onChange(result.apps);
      setTyped("");
    }
  };
  return (
    <div className="space-y-2">
      {apps.length === 0 ? (
        <p className="text-warn">
          {t(
            "Chưa chọn ứng dụng nào, thanh thao tác sẽ không hiện ở đâu cả.",
            "アプリが選ばれていないため、ツールバーはどこにも表示されません。",
          )}
        </p>
      ) : (
        <ul aria-label={t("Ứng dụng hiện thanh thao tác", "ツールバーを表示するアプリ")} className="divide-y divide-line rounded-md border border-line">
          {apps.map((app) => (
            <AppLine key={app.exe} app={app}>
              <IconButton
                label={t(`Bỏ ${app.name}`, `${app.name} を外す`)}
                onClick={() => onChange(apps.filter((entry) => entry.exe !== app.exe))}
              >
                <X size={14} aria-hidden />
              </IconButton>
            </AppLine>
          ))}
        </ul>
      )}
      <div className="flex flex-wrap items-center gap-2">
        <RunningAppsMenu apps={apps} onPick={(app) => onChange([...apps, app])} onAnswer={setLastRunning} />
        <span className="text-ink-3">{t("hoặc", "または")}</span>
        <form
          className="flex items-center gap-2"
          onSubmit={(event) => {
            event.preventDefault();
            submit();
          }}
        >
          <input
            className={classNames(inputClass, "font-mono")}
            value={typed}
            onChange={(event) => setTyped(event.target.value)}
            placeholder={t(`Tên file, vd: ${example}`, `ファイル名（例: ${example}）`)}
            aria-label={t("Tên file chương trình", "プログラムのファイル名")}
          />
          <Button size="sm" type="submit" disabled={typed.trim() === ""}>
            {t("Thêm", "追加")}
          </Button>
        </form>
      </div>
    </div>
  );
}

function ActionIcon({ id }: { id: string }) {
  if (id === "translate") return <Languages size={14} aria-hidden />;
  if (id === "review") return <SpellCheck size={14} aria-hidden />;
  return (
    <span aria-hidden lang="ja" className="text-[13px] font-semibold">
      あ
    </span>
  );
}

function ButtonOrderEditor({ quick, onChange }: { quick: QuickActionSettings; onChange: (patch: Partial<QuickActionSettings>) => void }) {
  const t = useT();
  const { settings, showToast } = useStore();
  const items = quick.items ?? DEFAULT_ITEMS;
  const [dragged, setDragged] = useState<number | null>(null);
  const [drop, setDrop] = useState<number | null>(null);
  const endDrag = () => {
    setDragged(null);
    setDrop(null);
  };
  return (
    <ol aria-label={t("Thứ tự các nút trên thanh thao tác", "ツールバーのボタンの順番")} className="divide-y divide-line rounded-md border border-line">
      {items.map((item, index) => {
        const action = QUICK_ACTIONS[item.id as QuickActionId];
        if (!action) return null;
        const name = pickText(settings.language, ...action.name);
        const tone = !item.enabled ? "bg-subtle text-ink-3" : action.primary ? "bg-accent-soft text-accent" : "bg-subtle text-ink-2";
        return (
          <li
            key={item.id}
            draggable
            data-item={item.id}
            onDragStart={() => setDragged(index)}
            onDragEnd={endDrag}
            onDragOver={(event) => {
              event.preventDefault();
              const box = event.currentTarget.getBoundingClientRect();
              setDrop(event.clientY < box.top + box.height / 2 ? index : index + 1);
            }}
            onDrop={(event) => {
              event.preventDefault();
              if (dragged !== null && drop !== null) onChange({ items: moveItem(items, dragged, drop) });
              endDrag();
            }}
            className={classNames(
              "relative flex items-center gap-3 px-3 py-2",
              dragged === index && "opacity-50",
              drop === index && "border-t-2 border-t-accent",
              drop === items.length && index === items.length - 1 && "border-b-2 border-b-accent",
            )}
          >
            <span title={t("Kéo để đổi thứ tự", "ドラッグして並べ替え")} className="cursor-grab text-ink-3">
              <GripVertical size={14} aria-hidden />
            </span>
            <span className="w-4 text-ink-3">{index + 1}</span>
            <span className={classNames("inline-flex h-7 w-7 items-center justify-center rounded-md", tone)}>
              <ActionIcon id={item.id} />
            </span>
            <span className={classNames("min-w-0 flex-1", !item.enabled && "opacity-50")}>
              <span className="block font-medium">{name}</span>
              <span className="block text-[12px] text-ink-3">{pickText(settings.language, ...action.description)}</span>
            </span>
            <IconButton label={t(`Đưa "${name}" lên`, `「${name}」を上へ`)} disabled={index === 0} onClick={() => onChange({ items: swapItem(items, index, -1) })}>
              <ChevronUp size={14} aria-hidden />
            </IconButton>
            <IconButton
              label={t(`Đưa "${name}" xuống`, `「${name}」を下へ`)}
              disabled={index === items.length - 1}
              onClick={() => onChange({ items: swapItem(items, index, 1) })}
            >
              <ChevronDown size={14} aria-hidden />
            </IconButton>
            <Switch
              label={t(`Hiện nút ${name}`, `「${name}」ボタンを表示`)}
              checked={item.enabled}
              onChange={(enabled) => {
                const next = setItemEnabled(items, index, enabled);
                if (next) onChange({ items: next });
                else showToast(t("Cần giữ ít nhất một nút trên thanh thao tác", "ツールバーには少なくとも1つのボタンが必要です"));
              }}
            />
          </li>
        );
      })}
    </ol>
  );
}

function QuickBarGroup({ name }: { name: string }) {
  const t = useT();
  const { settings, updateSettings, showToast } = useStore();
  const owner = useHotkeyOwner();
  const quick = settings.quickActions;
  const rows = quickRows(settings.language, settings.meetingSubtitles === true).bar;
  const change = (patch: Partial<QuickActionSettings>) => updateSettings({ quickActions: { ...quick, ...patch } });
  const previewNotice = () =>
    showToast(t("Đây là bản xem trước, hãy thử ở màn hình Mô phỏng sử dụng", "これはプレビューです。「使ってみる」画面でお試しください"));
  const hidden = quick.hiddenApps ?? [];
  return (
    <Group
      title={t("Thanh thao tác khi bôi đen", "選択時のツールバー")}
      sectionName={name}
      rows={rows}
      hint={t(
        "Bôi đen chữ bằng chuột sẽ hiện một thanh nhỏ để chọn luôn thao tác, không cần chuyển sang bàn phím.",
        "マウスで文字を選択すると小さなツールバーが表示され、キーボードを使わずに操作できます。",
      )}
    >
      {owner !== null && (
        <Extra>
          <p className="px-4 py-3 text-warn" data-notice="selection-tools-off">
            {t(
              "Phiên Wayland không cho đọc chữ đang bôi đen trong ứng dụng khác, nên thanh thao tác đang tắt.",
              "Wayland セッションでは他のアプリで選択中の文字を読み取れないため、ツールバーは使えません。",
            )}
          </p>
        </Extra>
      )}
      <Row label={rows[0].label}>
        <Switch label={rows[0].label} checked={quick.enabled} onChange={(enabled) => change({ enabled })} />
      </Row>
      {quick.enabled && (
        <Extra>
          <div className="space-y-5 px-4 py-3">
            <div className="flex items-center gap-4">
              <div className="min-w-0 flex-1">
                <div className="font-medium">{t("Hiện trong ứng dụng nào", "表示するアプリ")}</div>
                <div className="text-[12.5px] text-ink-3">
                  {quick.appScope === "selected"
                    ? t("Chỉ các ứng dụng trong danh sách dưới đây.", "下のリストのアプリだけ。")
                    : t("Mọi ứng dụng, trừ các ứng dụng bị chặn ở mục Chung.", "すべてのアプリ（「一般」で除外したアプリを除く）。")}
                </div>
              </div>
              <select
                aria-label={t("Hiện trong ứng dụng nào", "表示するアプリ")}
                className={inputClass}
                value={quick.appScope === "selected" ? "selected" : "all"}
                onChange={(event) => change({ appScope: event.target.value })}
              >
                <option value="all">{t("Mọi ứng dụng", "すべてのアプリ")}</option>
                <option value="selected">{t("Ứng dụng đã chọn", "選んだアプリ")}</option>
              </select>
            </div>
            {quick.appScope === "selected" && <AppListEditor apps={quick.apps ?? []} onChange={(apps) => change({ apps })} />}
            {quick.appScope !== "selected" && hidden.length > 0 && (
              <div>
                <div className="mb-1 font-medium">{t("Đã tắt trong các ứng dụng này", "表示しないアプリ")}</div>
                <ul aria-label={t("Ứng dụng đã tắt thanh thao tác", "ツールバーを表示しないアプリ")} className="divide-y divide-line rounded-md border border-line">
                  {hidden.map((app) => (
                    <AppLine key={app.exe} app={app}>
                      <Button
                        size="sm"
                        aria-label={t(`Bật lại trong ${app.name}`, `${app.name} で再び表示`)}
                        onClick={() => change({ hiddenApps: hidden.filter((entry) => entry.exe !== app.exe) })}
                      >
                        {t("Bật lại", "再び表示")}
                      </Button>
                    </AppLine>
                  ))}
                </ul>
              </div>
            )}
            <div className="space-y-2">
              <div className="font-medium">{t("Các nút và thứ tự hiển thị", "ボタンと表示順")}</div>
              <p className="text-[12.5px] text-ink-3">
                {t(
                  "Kéo tay nắm hoặc dùng mũi tên để sắp xếp. Nút đứng đầu nằm gần con trỏ nhất.",
                  "つまみをドラッグするか矢印で並べ替えます。先頭のボタンがカーソルの一番近くに表示されます。",
                )}
              </p>
              <select
                aria-label={t("Kiểu hiển thị nút", "ボタンの表示")}
                className={inputClass}
                value={quick.display === "iconOnly" ? "iconOnly" : "iconText"}
                onChange={(event) => change({ display: event.target.value })}
              >
                <option value="iconText">{t("Icon và chữ", "アイコンと文字")}</option>
                <option value="iconOnly">{t("Chỉ icon", "アイコンのみ")}</option>
              </select>
              <ButtonOrderEditor quick={quick} onChange={change} />
              <Button size="sm" disabled={isDefaultOrder(quick.items)} onClick={() => change({ items: DEFAULT_ITEMS.map((item) => ({ ...item })) })}>
                {t("Khôi phục thứ tự mặc định", "既定の順番に戻す")}
              </Button>
            </div>
            <div className="space-y-2" data-preview>
              <div className="font-medium">{t("Xem trước", "プレビュー")}</div>
              {[
                { japanese: true, label: t("Khi bôi đen tiếng Nhật", "日本語を選択したとき") },
                { japanese: false, label: t("Khi bôi đen tiếng Việt", "ベトナム語を選択したとき") },
              ].map((line) => (
                <div key={line.label} className="flex items-center gap-3">
                  <span className="w-48 text-[12.5px] text-ink-3">{line.label}</span>
                  <span className="inline-block rounded-[8px] border border-line bg-surface shadow-popup">
                    <QuickActionBar items={quick.items ?? DEFAULT_ITEMS} display={quick.display} japanese={line.japanese} onAction={previewNotice} bare />
                  </span>
                </div>
              ))}
            </div>
          </div>
        </Extra>
      )}
    </Group>
  );
}

export function QuickSection({ name }: { name: string }) {
  return (
    <>
      <ShortcutsGroup name={name} />
      <QuickBarGroup name={name} />
    </>
  );
}
