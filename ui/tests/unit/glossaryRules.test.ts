import { describe, expect, it } from "vitest";
import type { GlossaryEntry } from "../../src/shell/glossary";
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
  type TeamGlossary,
} from "../../src/main/glossaryRules";

const personal: GlossaryEntry[] = personalRows([
  { id: 7, ja: "API連携", vi: "Kết nối hệ thống", note: "Dùng cho màn hình\nđăng nhập", kind: "term" },
  { id: 3, ja: "田中様", vi: "anh Tanaka", note: "PM khách", kind: "person" },
]);

const team: TeamGlossary = {
  path: "/team/glossary.yaml",
  project: "Sakura",
  terms: [
    { ja: "本番環境", vi: "môi trường production", note: "" },
    { ja: "佐藤", vi: "chị Sato", note: "QA", kind: "person" },
  ],
  error: null,
};

describe("glossary rows", () => {
  it("lists personal rows first, then the shared file's entries with their own ids, scope and kind", () => {
    const rows = allRows(personal, team);
    expect(rows.map((row) => [row.id, row.scope, row.kind])).toEqual([
      ["7", "personal", "term"],
      ["3", "personal", "person"],
      ["team-0", "project", "term"],
      ["team-1", "project", "person"],
    ]);
    expect(allRows(personal, null)).toHaveLength(2);
  });

  it.each([
    [null, false, "Dự án"],
    [{ ...team, path: "" }, false, "Sakura"],
    [{ ...team, project: "" }, true, "Dự án"],
    [team, true, "Sakura"],
  ])("knows the shared file and its project name (%#)", (reply, shared, name) => {
    expect(hasSharedFile(reply)).toBe(shared);
    expect(projectName(reply, "vi")).toBe(name);
  });

  it("names an unnamed project in Japanese too", () => {
    expect(projectName(null, "ja")).toBe("プロジェクト");
  });
});

describe("filterRows", () => {
  const rows = allRows(personal, team);
  const ids = (search: string, kind: "all" | "term" | "person" = "all", scope: "all" | "personal" | "project" = "all", sharedFile = true) =>
    filterRows(rows, { search, kind, scope, sharedFile }).map((row) => row.id);

  it.each([
    ["", "all", "all", true, ["7", "3", "team-0", "team-1"]],
    ["", "person", "all", true, ["3", "team-1"]],
    ["", "term", "project", true, ["team-0"]],
    ["", "all", "personal", true, ["7", "3"]],
    // Without a shared file the scope filter does not apply.
    ["", "all", "project", false, ["7", "3", "team-0", "team-1"]],
    // `ja` is compared as stored: a capital Latin letter in it is never found.
    ["API", "all", "all", true, []],
    ["api", "all", "all", true, []],
    ["連携", "all", "all", true, ["7"]],
    // `vi` and `note` match whatever the case of the search.
    ["KẾT NỐI HỆ", "all", "all", true, ["7"]],
    ["pm KHÁCH", "all", "all", true, ["3"]],
    ["  本番  ", "all", "all", true, ["team-0"]],
    ["qa", "person", "personal", true, []],
  ] as const)("search %j, kind %s, scope %s, shared %s", (search, kind, scope, sharedFile, expected) => {
    expect(ids(search, kind, scope, sharedFile)).toEqual(expected);
  });
});

describe("teamEntryYaml", () => {
  it.each([
    [{ ja: "本番環境", vi: "môi trường production", note: "", kind: "term" as const }, '  - ja: "本番環境"\n    vi: "môi trường production"'],
    [
      { ja: "田中様", vi: "anh Tanaka", note: "", kind: "person" as const },
      '  - ja: "田中様"\n    vi: "anh Tanaka"\n    kind: person',
    ],
    [
      { ja: 'A"B', vi: "c: d", note: "dòng 1\ndòng 2", kind: "person" as const },
      '  - ja: "A\\"B"\n    vi: "c: d"\n    note: "dòng 1\\ndòng 2"\n    kind: person',
    ],
  ])("snippet %#", (entry, expected) => {
    expect(teamEntryYaml(entry)).toBe(expected);
    expect(teamEntryYaml(entry).endsWith("\n")).toBe(false);
  });

  it("gives a term with an empty note exactly two lines", () => {
    expect(teamEntryYaml({ ja: "x", vi: "y", note: "", kind: "term" }).split("\n")).toHaveLength(2);
  });
});

describe("teamErrorText", () => {
  it.each([
    [{ kind: "not_found", detail: "" }, "vi", "Không tìm thấy file"],
    [{ kind: "not_found", detail: "" }, "ja", "ファイルが見つかりません"],
    [{ kind: "bad_format", detail: "line 3" }, "vi", "File không đúng định dạng YAML của glossary: line 3"],
    [{ kind: "bad_format", detail: "" }, "ja", "用語集の YAML 形式ではありません"],
    [{ kind: "unreadable", detail: "Access is denied." }, "vi", "Không đọc được file: Access is denied."],
    [{ kind: "something_else", detail: "" }, "ja", "ファイルを読み取れません"],
  ])("%j in %s", (error, language, text) => {
    expect(teamErrorText(error, language)).toBe(text);
  });
});

describe("empty table and filled pairs", () => {
  it.each([
    ["x", "person", "vi", "Không có mục nào khớp"],
    ["", "person", "vi", "Chưa có người nào. Thêm người bạn hay chat cùng, với vai trò và cách xưng hô, để AI dịch đúng giọng."],
    ["", "all", "ja", "まだ用語がありません。画面名、機能名、よく使う用語を追加してください。"],
    ["   ", "term", "vi", "Chưa có thuật ngữ nào. Thêm tên màn hình, tên tính năng hay thuật ngữ khách hay dùng."],
  ] as const)("search %j, kind %s, %s", (search, kind, language, text) => {
    expect(emptyTableText(search, kind, language)).toBe(text);
  });

  it.each([
    ["a", "b", true],
    ["  ", "b", false],
    ["a", "\u3000", false],
    ["", "", false],
  ])("%j / %j filled: %s", (ja, vi, filled) => {
    expect(pairFilled(ja, vi)).toBe(filled);
  });
});
