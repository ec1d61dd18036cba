// The Glossary tab: the personal glossary with the shared file's entries, the add form, the row editor and
// the footer that picks or drops the shared file.
import { useCallback, useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { AlertCircle, Check, Copy, FileText, Pencil, Search, Trash2, User, X } from "lucide-react";
import { Button, IconButton, Segmented, inputClass } from "../shell/components";
import { classNames, inDesktopApp } from "../shell/desktop";
import type { GlossaryEntry } from "../shell/glossary";
import { useStore, useT } from "../shell/store";
import { rejectionText } from "../shell/text";
import { openFileDialog } from "../shell/services/files";
import { clipboardWrite } from "../shell/services/meetings";
import { glossaryAdd, glossaryDelete, glossaryList, glossaryTeam, glossaryUpdate } from "../shell/services/writing";
import {
  allRows,
  emptyTableText,
  filterRows,
  hasSharedFile,
  pairFilled,
  personalRows,
  projectName,
  teamEntryYaml,
  teamErrorText,
  type KindFilter,
  type ScopeFilter,
  type TeamGlossary,
} from "./glossaryRules";

type Kind = "term" | "person";

/** The personal list calls: the program's commands, or the store's in-memory list in the prototype. */
function useGlossaryCalls() {
  const { glossary, setGlossary, showToast } = useStore();
  const t = useT();
  const latest = useRef(glossary);
  latest.current = glossary;
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const reload = async () => {
    if (!inDesktopApp) return;
    const rows = await glossaryList().catch(() => null);
    if (rows && shown.current) setGlossary(personalRows(rows));
  };
  const add = async (entry: { ja: string; vi: string; note: string; kind: Kind }): Promise<boolean> => {
    if (!inDesktopApp) {
      const row: GlossaryEntry = { id: `local-${latest.current.length}-${Date.now()}`, ...trimmed(entry), kind: entry.kind, scope: "personal" };
      setGlossary([row, ...latest.current]);
      showToast(t("Đã thêm vào glossary cá nhân", "個人用語集に追加しました"));
      return true;
    }
    try {
      await glossaryAdd(entry);
    } catch (error) {
      showToast(`${t("Không thêm được", "追加できません")}: ${rejectionText(error)}`);
      return false;
    }
    await reload();
    showToast(entry.kind === "person" ? t("Đã thêm người", "人物を追加しました") : t("Đã thêm thuật ngữ", "用語を追加しました"));
    return true;
  };
  const update = async (id: string, values: { ja: string; vi: string; note: string }) => {
    const clean = trimmed(values);
    if (!inDesktopApp) {
      setGlossary(latest.current.map((row) => (row.id === id ? { ...row, ...clean } : row)));
      return;
    }
    try {
      await glossaryUpdate(Number(id), clean.ja, clean.vi, clean.note);
    } catch (error) {
      showToast(`${t("Không lưu được", "保存できません")}: ${rejectionText(error)}`);
      return;
    }
    await reload();
  };
  const remove = async (id: string) => {
    if (!inDesktopApp) {
      setGlossary(latest.current.filter((row) => row.id !== id));
      return;
    }
    try {
      await glossaryDelete(Number(id));
    } catch (error) {
      showToast(`${t("Không xóa được", "削除できません")}: ${rejectionText(error)}`);
      return;
    }
    await reload();
  };
  return { reload, add, update, remove, shown };
}

function trimmed(values: { ja: string; vi: string; note: string }) {
  return { ja: values.ja.trim(), vi: values.vi.trim(), note: values.note.trim() };
}

/**
 * The last shared-file reply, asked again whenever the path changes and when `reload` is called; only the
 * latest question's reply is kept, and a reply after leaving is dropped. The program reads the path from
 * its saved settings, so a path chosen here is asked for again once its save has been answered.
 */
function useTeamGlossary(path: string, language: string): { team: TeamGlossary | null; reload: () => void } {
  const [team, setTeam] = useState<TeamGlossary | null>(null);
  const [asked, setAsked] = useState(0);
  useEffect(() => {
    let current = true;
    glossaryTeam(path, language).then(
      (reply) => current && setTeam(reply),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [path, language, asked]);
  return { team, reload: useCallback(() => setAsked((count) => count + 1), []) };
}

function AddForm({ onAdd }: { onAdd: (entry: { ja: string; vi: string; note: string; kind: Kind }) => Promise<boolean> }) {
  const t = useT();
  const [kind, setKind] = useState<Kind>("term");
  const [ja, setJa] = useState("");
  const [vi, setVi] = useState("");
  const [note, setNote] = useState("");
  const person = kind === "person";
  const ready = pairFilled(ja, vi);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!ready) return;
    if (await onAdd({ ja, vi, note, kind })) {
      setJa("");
      setVi("");
      setNote("");
    }
  };
  const jaLabel = person ? t("Tên tiếng Nhật", "日本語の名前") : t("Tiếng Nhật", "日本語");
  const viLabel = person ? t("Tên tiếng Việt", "ベトナム語の名前") : t("Tiếng Việt", "ベトナム語");
  return (
    <form aria-label={t("Thêm vào glossary", "用語集に追加")} onSubmit={submit} className="flex flex-col gap-1.5 border-b border-line px-5 py-3">
      <div className="flex items-center gap-2">
        <Segmented
          label={t("Loại", "種類")}
          value={kind}
          onChange={setKind}
          options={[
            { value: "term", label: t("Thuật ngữ", "用語") },
            { value: "person", label: t("Người", "人物") },
          ]}
        />
        <input aria-label={jaLabel} placeholder={jaLabel} value={ja} onChange={(e) => setJa(e.target.value)} className={classNames(inputClass, "w-40")} />
        <input aria-label={viLabel} placeholder={viLabel} value={vi} onChange={(e) => setVi(e.target.value)} className={classNames(inputClass, "w-44")} />
        <input
          aria-label={person ? t("Mô tả cho AI", "AIへの説明") : t("Ghi chú", "メモ")}
          placeholder={
            person
              ? t("Vai trò, cách xưng hô, kính ngữ. VD: PM khách, gọi 田中様", "役割、呼び方、丁寧さ。例: 開発リーダー、「anh」と呼ぶ")
              : t("Ghi chú (không bắt buộc)", "メモ（任意）")
          }
          value={note}
          onChange={(e) => setNote(e.target.value)}
          className={classNames(inputClass, "min-w-0 flex-1")}
        />
        <Button type="submit" variant="primary" disabled={!ready}>
          {t("Thêm", "追加")}
        </Button>
      </div>
      <p className="text-[12px] text-ink-3">
        {person
          ? t(
              "Mô tả được gửi kèm cho AI khi tên người này có trong tin nhắn, các tin gần đây của cuộc chat hoặc tên cuộc chat.",
              "この説明は、名前がメッセージ、会話の最近のやり取り、または会話名に含まれるときに AI に送られます。",
            )
          : t(
              "Thuật ngữ có trong câu đang dịch được gửi kèm cho AI, để dịch đúng như bạn muốn.",
              "翻訳する文に含まれる用語は AI に送られ、指定どおりに訳されます。",
            )}
      </p>
    </form>
  );
}

interface RowProps {
  row: GlossaryEntry;
  sharedFile: boolean;
  project: string;
  onSave: (id: string, values: { ja: string; vi: string; note: string }) => void;
  onDelete: (id: string) => void;
  onShare: (row: GlossaryEntry) => void;
}

export function GlossaryRow({ row, sharedFile, project, onSave, onDelete, onShare }: RowProps) {
  const t = useT();
  const [edit, setEdit] = useState<{ ja: string; vi: string; note: string } | null>(null);
  const personal = row.scope === "personal";
  const save = () => {
    if (!edit || !pairFilled(edit.ja, edit.vi)) return;
    setEdit(null);
    onSave(row.id, edit);
  };
  const keys = (event: KeyboardEvent) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      save();
    } else if (event.key === "Escape") {
      event.preventDefault();
      setEdit(null);
    }
  };
  const field = (name: "ja" | "vi" | "note", label: string) =>
    edit && (
      <input
        aria-label={label}
        autoFocus={name === "ja"}
        value={edit[name]}
        onChange={(e) => setEdit({ ...edit, [name]: e.target.value })}
        onKeyDown={keys}
        className={classNames(inputClass, "w-full")}
      />
    );
  return (
    <tr className="group border-b border-line align-top" data-scope={row.scope}>
      <td className="px-3 py-2">
        {edit ? (
          field("ja", t("Tiếng Nhật", "日本語"))
        ) : (
          <span className="inline-flex items-center gap-1.5">
            {row.kind === "person" && <User size={14} role="img" aria-label={t("Người", "人物")} className="text-accent" />}
            {row.ja}
          </span>
        )}
      </td>
      <td className="px-3 py-2">{edit ? field("vi", t("Tiếng Việt", "ベトナム語")) : row.vi}</td>
      <td className="px-3 py-2 whitespace-pre-wrap text-ink-2">{edit ? field("note", t("Ghi chú", "メモ")) : row.note}</td>
      {sharedFile && (
        <td className="px-3 py-2">
          {personal ? (
            <span className="text-ink-3">{t("Cá nhân", "個人")}</span>
          ) : (
            <span
              title={t("Chỉ sửa được trong file glossary chung", "共有用語集ファイルでのみ編集できます")}
              className="rounded-[4px] bg-accent-soft px-1.5 py-0.5 text-[11.5px] text-accent"
            >
              {project}
            </span>
          )}
        </td>
      )}
      <td className="px-2 py-1.5 whitespace-nowrap">
        {personal && edit && (
          <span className="inline-flex gap-0.5">
            <IconButton label={t("Lưu", "保存")} onClick={save} disabled={!pairFilled(edit.ja, edit.vi)}>
              <Check size={15} aria-hidden />
            </IconButton>
            <IconButton label={t("Hủy", "キャンセル")} onClick={() => setEdit(null)}>
              <X size={15} aria-hidden />
            </IconButton>
          </span>
        )}
        {personal && !edit && (
          <span className="inline-flex gap-0.5 opacity-0 group-focus-within:opacity-100 group-hover:opacity-100">
            <IconButton label={t("Sửa", "編集")} onClick={() => setEdit({ ja: row.ja, vi: row.vi, note: row.note })}>
              <Pencil size={14} aria-hidden />
            </IconButton>
            {sharedFile && (
              <IconButton label={t("Đề xuất vào glossary chung (sao chép YAML)", "共有用語集に提案（YAML をコピー）")} onClick={() => onShare(row)}>
                <Copy size={14} aria-hidden />
              </IconButton>
            )}
            <IconButton label={t("Xóa", "削除")} onClick={() => onDelete(row.id)}>
              <Trash2 size={14} aria-hidden />
            </IconButton>
          </span>
        )}
      </td>
    </tr>
  );
}

function TeamFileBar({ team, onChoose, onDrop }: { team: TeamGlossary | null; onChoose: () => void; onDrop: () => void }) {
  const t = useT();
  const { settings } = useStore();
  if (!team || !hasSharedFile(team)) {
    return (
      <footer data-testid="team-file-bar" className="flex items-center gap-3 border-t border-line px-5 py-3 text-[12.5px] text-ink-2">
        <p className="min-w-0 flex-1">
          {t("Dùng chung thuật ngữ với team: chọn file", "チームで用語を共有: プロジェクトの")}{" "}
          <code className="font-mono text-ink">glossary.yaml</code>{" "}
          {t("của dự án, trong repo hoặc thư mục OneDrive / SharePoint.", "ファイル（リポジトリや OneDrive / SharePoint のフォルダ内）を選びます。")}
        </p>
        <Button size="sm" onClick={onChoose}>
          {t("Chọn file...", "ファイルを選択…")}
        </Button>
      </footer>
    );
  }
  const count = team.terms.length.toLocaleString(settings.language === "ja" ? "ja-JP" : "vi-VN");
  return (
    <footer data-testid="team-file-bar" className="flex items-center gap-3 border-t border-line px-5 py-3 text-[12.5px] text-ink-2">
      <div className="min-w-0 flex-1">
        {team.error ? (
          <p className="flex items-center gap-1.5 text-bad">
            <AlertCircle size={14} aria-hidden />
            <span>
              {t("Không đọc được glossary chung", "共有用語集を読み取れません")}: {teamErrorText(team.error, settings.language)}
            </span>
          </p>
        ) : (
          <p className="flex items-center gap-1.5">
            <FileText size={14} aria-hidden />
            <span>
              {t("Glossary chung", "共有用語集")} <b className="text-ink">{projectName(team, settings.language)}</b>
              {t(
                `, ${count} thuật ngữ. App chỉ đọc file này; thuật ngữ cá nhân được ưu tiên khi trùng.`,
                `、${count} 語。アプリはこのファイルを読むだけです。重複する場合は個人の用語が優先されます。`,
              )}
            </span>
          </p>
        )}
        <p title={team.path} className="truncate font-mono text-[11.5px] text-ink-3">
          {team.path}
        </p>
      </div>
      <Button size="sm" onClick={onChoose}>
        {t("Đổi file...", "ファイルを変更…")}
      </Button>
      <Button size="sm" variant="ghost" onClick={onDrop}>
        {t("Bỏ dùng", "使用をやめる")}
      </Button>
    </footer>
  );
}

export default function GlossaryTab() {
  const t = useT();
  const { glossary, settings, updateSettings, showToast } = useStore();
  const calls = useGlossaryCalls();
  const { team, reload: reloadTeam } = useTeamGlossary(settings.glossaryPath, settings.language);
  const [search, setSearch] = useState("");
  const [kind, setKind] = useState<KindFilter>("all");
  const [scope, setScope] = useState<ScopeFilter>("all");
  useEffect(() => {
    void calls.reload();
    // The list is read once per visit; the calls object is made afresh on every render.
  }, []);

  const sharedFile = hasSharedFile(team);
  const project = projectName(team, settings.language);
  const personal = glossary.filter((row) => row.scope === "personal");
  const rows = filterRows(allRows(personal, team), { search, kind, scope, sharedFile });

  const share = async (row: GlossaryEntry) => {
    try {
      await clipboardWrite(teamEntryYaml(row));
    } catch {
      return;
    }
    showToast(t("Đã sao chép đoạn YAML, dán vào mục terms của file glossary chung", "YAML をコピーしました。共有用語集ファイルの terms に貼り付けてください"));
  };
  const setTeamFile = async (path: string) => {
    await updateSettings({ glossaryPath: path });
    if (calls.shown.current) reloadTeam();
  };
  const choose = async () => {
    const path = await openFileDialog({
      title: t("Chọn file glossary chung", "共有用語集ファイルを選択"),
      filters: [{ name: "YAML", extensions: ["yaml", "yml"] }],
    }).catch(() => null);
    if (!path || !calls.shown.current) return;
    void setTeamFile(path);
    if (!inDesktopApp) showToast(t("Mô phỏng: đã chọn file glossary chung", "シミュレーション: 共有用語集ファイルを選択しました"));
  };

  return (
    <div className="flex h-full flex-col" data-testid="glossary-tab">
      <header className="flex flex-wrap items-center gap-3 border-b border-line px-5 py-3">
        <h1 className="text-[17px] font-semibold">{t("Glossary", "用語集")}</h1>
        <Segmented
          label={t("Lọc loại", "種類で絞り込み")}
          value={kind}
          onChange={setKind}
          options={[
            { value: "all", label: t("Tất cả", "すべて") },
            { value: "term", label: t("Thuật ngữ", "用語") },
            { value: "person", label: t("Người", "人物") },
          ]}
        />
        {sharedFile && (
          <Segmented
            label={t("Lọc phạm vi", "範囲で絞り込み")}
            value={scope}
            onChange={setScope}
            options={[
              { value: "all", label: t("Tất cả", "すべて") },
              { value: "personal", label: t("Cá nhân", "個人") },
              { value: "project", label: t("Dự án", "プロジェクト") },
            ]}
          />
        )}
        <label className="relative ml-auto">
          <Search size={14} aria-hidden className="absolute top-2 left-2 text-ink-3" />
          <input
            type="search"
            placeholder={t("Tìm thuật ngữ, người", "用語・人物を検索")}
            aria-label={t("Tìm thuật ngữ, người", "用語・人物を検索")}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            className={classNames(inputClass, "w-56 pl-7")}
          />
        </label>
      </header>
      <AddForm onAdd={calls.add} />
      <div className="min-h-0 flex-1 overflow-auto px-2">
        <table className="w-full text-[13px]">
          <thead className="text-left text-[12px] text-ink-3">
            <tr>
              <th className="px-3 py-2 font-medium">{t("Tiếng Nhật", "日本語")}</th>
              <th className="px-3 py-2 font-medium">{t("Tiếng Việt", "ベトナム語")}</th>
              <th className="px-3 py-2 font-medium">{t("Ghi chú", "メモ")}</th>
              {sharedFile && <th className="px-3 py-2 font-medium">{t("Phạm vi", "範囲")}</th>}
              <th className="w-24" />
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <GlossaryRow
                key={row.id}
                row={row}
                sharedFile={sharedFile}
                project={project}
                onSave={(id, values) => void calls.update(id, values)}
                onDelete={(id) => void calls.remove(id)}
                onShare={(entry) => void share(entry)}
              />
            ))}
          </tbody>
        </table>
        {rows.length === 0 && <p className="px-3 py-8 text-center text-ink-3">{emptyTableText(search, kind, settings.language)}</p>}
      </div>
      <TeamFileBar team={team} onChoose={() => void choose()} onDrop={() => void setTeamFile("")} />
    </div>
  );
}
