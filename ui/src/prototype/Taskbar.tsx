// The simulated taskbar at the bottom of the prototype frame: decorative application icons, the tray button
// with its menu (open the program, pause the hotkeys, Claude's status, settings, the guide, updates, quit),
// and a clock.
import { useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { Folder, Globe, Wifi } from "lucide-react";
import { AppLogo, Combo, classNames, localeTag, useStore, useT } from "../shell";
import { trayName } from "../shell/desktop";
import { useMenuFocus } from "../shell/menu";
import { scenarioOf } from "./scenarios";

function AppTile({ letter, color, label }: { letter: string; color: string; label: string }) {
  return (
    <span
      role="img"
      aria-label={label}
      title={label}
      className="flex h-8 w-8 items-center justify-center rounded-[6px] text-[13px] font-bold text-white"
      style={{ backgroundColor: color }}
    >
      {letter}
    </span>
  );
}

function IconTile({ label, children }: { label: string; children: ReactNode }) {
  return (
    <span role="img" aria-label={label} title={label} className="flex h-8 w-8 items-center justify-center rounded-[6px] text-ink-2">
      {children}
    </span>
  );
}

/** Hours and minutes over the date, in the page's locale, refreshed every 30 s. */
function Clock() {
  const { settings } = useStore();
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), 30_000);
    return () => clearInterval(timer);
  }, []);
  const locale = localeTag(settings.language);
  return (
    <span className="flex flex-col items-end text-[11.5px] leading-tight text-ink-2" data-clock="">
      <span>{new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" }).format(now)}</span>
      <span>{new Intl.DateTimeFormat(locale, { year: "numeric", month: "2-digit", day: "2-digit" }).format(now)}</span>
    </span>
  );
}

/** The dot on the tray button: red while a failure scenario is picked, grey while hotkeys are paused. */
export function trayDot(scenario: string, paused: boolean): "red" | "grey" | "green" {
  if (scenario !== "normal") return "red";
  return paused ? "grey" : "green";
}

const DOT_COLOURS = { red: "bg-bad", grey: "bg-ink-3", green: "bg-good" };

function MenuItem({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      className="flex h-8 w-full items-center gap-2 rounded-[6px] px-2.5 text-left text-[13px] hover:bg-hover"
    >
      {children}
    </button>
  );
}

function TrayMenu({ onClose, box }: { onClose: () => void; box: RefObject<HTMLDivElement | null> }) {
  const t = useT();
  const menu = useRef<HTMLDivElement>(null);
  // The first item takes the focus; the arrow keys move through the items.
  const moveFocus = useMenuFocus(true, box, menu, onClose);
  const { settings, updateSettings, scenario, openMain, setScreen, showToast } = useStore();
  const paused = settings.hotkeysPaused === true;
  const status = scenarioOf(scenario).status;
  const choose = (action: () => void) => () => {
    onClose();
    action();
  };
  return (
    <div
      ref={menu}
      role="menu"
      aria-label="Tolvenmarch"
      onKeyDown={moveFocus}
      className="absolute bottom-[calc(100%+6px)] right-0 z-40 w-72 rounded-[8px] border border-line bg-surface p-1 shadow-window"
      data-tray-menu=""
    >
      <MenuItem onClick={choose(() => openMain("glossary"))}>
        <span className="flex-1 font-semibold">{t("Mở Tolvenmarch", "Tolvenmarch を開く")}</span>
        <Combo combo={settings.hotkeys.main} />
      </MenuItem>
      <MenuItem onClick={choose(() => updateSettings({ hotkeysPaused: !paused }))}>
        {paused ? t("Bật lại phím tắt", "ショートカットを再開") : t("Tạm dừng phím tắt", "ショートカットを一時停止")}
      </MenuItem>
      <div className="my-1 flex h-8 items-center gap-2 border-y border-line px-2.5 text-[12.5px] text-ink-2" data-claude-status={scenario}>
        <span aria-hidden="true" className={classNames("h-2 w-2 rounded-full", scenario === "normal" ? "bg-good" : "bg-bad")} />
        {"Claude: "}
        {t(status[0], status[1])}
      </div>
      <MenuItem onClick={choose(() => openMain("settings"))}>{t("Cài đặt", "設定")}</MenuItem>
      <MenuItem onClick={choose(() => setScreen("onboarding"))}>{t("Chạy lại onboarding", "初期設定ガイドをもう一度")}</MenuItem>
      <MenuItem onClick={choose(() => openMain("settings", "updates"))}>{t("Kiểm tra cập nhật", "アップデートを確認")}</MenuItem>
      <MenuItem
        onClick={choose(() =>
          showToast(t("Prototype: thoát app sẽ tắt toàn bộ phím tắt", "プロトタイプ: 終了するとすべてのショートカットが止まります")),
        )}
      >
        {t("Thoát", "終了")}
      </MenuItem>
    </div>
  );
}

export function Taskbar() {
  const t = useT();
  const { settings, scenario } = useStore();
  const [open, setOpen] = useState(false);
  const tray = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useEffect(() => {
    if (!open) return;
    // Escape gives the focus back to the tray button.
    const escape = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      setOpen(false);
      trigger.current?.focus();
    };
    window.addEventListener("keydown", escape);
    return () => window.removeEventListener("keydown", escape);
  }, [open]);
  const dot = trayDot(scenario, settings.hotkeysPaused === true);
  return (
    <footer className="relative z-30 flex h-12 shrink-0 items-center gap-2 border-t border-line bg-window px-4" data-taskbar="">
      <span className="flex flex-1 items-center justify-center gap-2">
        <AppTile letter="S" color="#4a154b" label="Slack" />
        <AppTile letter="T" color="#5059c9" label="Microsoft Teams" />
        <IconTile label={t("Trình duyệt", "ブラウザー")}>
          <Globe size={18} />
        </IconTile>
        <IconTile label="File Explorer">
          <Folder size={18} />
        </IconTile>
      </span>
      <div ref={tray} className="relative">
        <button
          ref={trigger}
          type="button"
          aria-label={t("Tolvenmarch trong khay hệ thống", `${trayName}の Tolvenmarch`)}
          title="Tolvenmarch"
          aria-haspopup="menu"
          aria-expanded={open}
          onClick={() => setOpen(!open)}
          className={classNames("relative flex h-8 w-8 items-center justify-center rounded-[6px] hover:bg-hover", open && "bg-hover")}
        >
          <AppLogo size={18} />
          <span aria-hidden="true" data-dot={dot} className={classNames("absolute right-1 bottom-1 h-2 w-2 rounded-full", DOT_COLOURS[dot])} />
        </button>
        {open && <TrayMenu onClose={close} box={tray} />}
      </div>
      <span className="text-ink-2" aria-hidden="true">
        <Wifi size={16} />
      </span>
      <Clock />
    </footer>
  );
}
