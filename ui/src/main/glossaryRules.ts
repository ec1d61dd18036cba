// The Glossary tab's rules: the rows it lists, the filter, the shared file's texts and the YAML snippet
// a personal entry is proposed with.
import type { GlossaryEntry } from "../shell/glossary";
import { pickText } from "../shell/i18n";

export type KindFilter = "all" | "term" | "person";
export type ScopeFilter = "all" | "personal" | "project";

/** One entry of a shared glossary file as `glossary_team` answers it. */
export interface TeamTerm {
  ja: string;
  vi: string;
  note: string;
  kind?: "term" | "person" | null;
}

/** The `glossary_team` reply. */
export interface TeamGlossary {
  path: string;
  project: string;
  terms: TeamTerm[];
  error: { kind: string; detail: string } | null;
}

/** A personal glossary row as `glossary_list` answers it. */
export interface PersonalTerm {
  id: number | string;
  ja: string;
  vi: string;
  note: string;
  kind: "term" | "person";
}

export function personalRows(listed: PersonalTerm[]): GlossaryEntry[] {
  return listed.map((row) => ({ id: String(row.id), ja: row.ja, vi: row.vi, note: row.note ?? "", kind: row.kind, scope: "personal" }));
}

export function hasSharedFile(team: TeamGlossary | null): boolean {
  return Boolean(team && team.path !== "");
}

export function projectName(team: TeamGlossary | null, language: string): string {
  return team?.project || pickText(language, "Dự án", "プロジェクト");
}

/** The personal rows followed by the shared file's entries. */
export function allRows(personal: GlossaryEntry[], team: TeamGlossary | null): GlossaryEntry[] {
  const shared = (team?.terms ?? []).map(
    (term, index): GlossaryEntry => ({
      id: `team-${index}`,
      ja: term.ja,
      vi: term.vi,
      note: term.note ?? "",
      kind: term.kind ?? "term",
      scope: "project",
    }),
  );
  return [...personal, ...shared];
}

export interface RowFilter {
  search: string;
  kind: KindFilter;
  scope: ScopeFilter;
  sharedFile: boolean;
}

/** The rows the table shows: `ja` is searched as stored, `vi` and `note` whatever their case. */
export function filterRows(rows: GlossaryEntry[], filter: RowFilter): GlossaryEntry[] {
  const search = filter.search.trim().toLowerCase();
  return rows.filter(
    (row) =>
      (!filter.sharedFile || filter.scope === "all" || row.scope === filter.scope) &&
      (filter.kind === "all" || row.kind === filter.kind) &&
      (search === "" || row.ja.includes(search) || row.vi.toLowerCase().includes(search) || row.note.toLowerCase().includes(search)),
  );
}

/** The snippet to paste under `terms` of the shared file. */
export function teamEntryYaml(entry: Pick<GlossaryEntry, "ja" | "vi" | "note" | "kind">): string {
  const lines = [`  - ja: ${JSON.stringify(entry.ja)}`, `    vi: ${JSON.stringify(entry.vi)}`];
  if (entry.note !== "") lines.push(`    note: ${JSON.stringify(entry.note)}`);
  if (entry.kind === "person") lines.push("    kind: person");
  return lines.join("\n");
}

/** The text of a shared file's load error. */
export function teamErrorText(error: { kind: string; detail: string }, language: string): string {
  const head =
    error.kind === "not_found"
      ? pickText(language, "Không tìm thấy file", "ファイルが見つかりません")
      : error.kind === "bad_format"
        ? pickText(language, "File không đúng định dạng YAML của glossary", "用語集の YAML 形式ではありません")
        : pickText(language, "Không đọc được file", "ファイルを読み取れません");
  return error.detail ? `${head}: ${error.detail}` : head;
}

/** The text shown when the table has no row. */
export function emptyTableText(search: string, kind: KindFilter, language: string): string {
  if (search.trim() !== "") return pickText(language, "Không có mục nào khớp", "一致する項目はありません");
  if (kind === "person") {
    return pickText(
      language,
      "Chưa có người nào. Thêm người bạn hay chat cùng, với vai trò và cách xưng hô, để AI dịch đúng giọng.",
      "まだ人物がいません。よくやり取りする相手を、役割や呼び方と一緒に追加すると、AI が適切な口調で訳します。",
    );
  }
  return pickText(
    language,
    "Chưa có thuật ngữ nào. Thêm tên màn hình, tên tính năng hay thuật ngữ khách hay dùng.",
    "まだ用語がありません。画面名、機能名、よく使う用語を追加してください。",
  );
}

/** Whether a pair may be stored: neither side blank. */
export function pairFilled(ja: string, vi: string): boolean {
  return ja.trim() !== "" && vi.trim() !== "";
}
