// A glossary entry as the pages show it.

export interface GlossaryEntry {
  id: string;
  ja: string;
  vi: string;
  note: string;
  kind: "term" | "person";
  scope: "project" | "personal";
}
