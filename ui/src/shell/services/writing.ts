// The glossary and writing calls of the main window's tabs. Outside the program the prototype's samples
// answer; they are loaded only then.
import { inDesktopApp, invoke } from "../desktop";
import type { PersonalTerm, TeamGlossary } from "../../main/glossaryRules";
import type { TextLang, WritingAdvice, WritingStats } from "../../main/writingRules";

function withMock<T>(use: (mock: typeof import("../../prototype/mockWriting")) => T | Promise<T>): Promise<T> {
  return import("../../prototype/mockWriting").then(use);
}

export function glossaryList(): Promise<PersonalTerm[]> {
  return invoke("glossary_list");
}

export function glossaryAdd(entry: { ja: string; vi: string; note: string; kind: "term" | "person" }): Promise<unknown> {
  return invoke("glossary_add", entry);
}

export function glossaryUpdate(id: number, ja: string, vi: string, note: string): Promise<unknown> {
  return invoke("glossary_update", { id, ja, vi, note });
}

export function glossaryDelete(id: number): Promise<unknown> {
  return invoke("glossary_delete", { id });
}

/** The shared file's reply; in the prototype, the sample project once a path is set. */
export function glossaryTeam(path: string, language: string): Promise<TeamGlossary> {
  return inDesktopApp ? invoke("glossary_team") : withMock((mock) => mock.sampleTeam(path, language));
}

export function writingStats(days: number | null, language: string): Promise<WritingStats> {
  return inDesktopApp ? invoke("writing_stats", { days }) : withMock((mock) => mock.sampleStats(language));
}

export function writingAdviceGet(lang: TextLang, language: string): Promise<WritingAdvice | null> {
  return inDesktopApp ? invoke("writing_advice_get", { lang }) : withMock((mock) => mock.storedAdvice(lang, language));
}

export function writingAdviceMake(lang: TextLang, language: string): Promise<WritingAdvice> {
  return inDesktopApp ? invoke("writing_advice_make", { lang }) : withMock((mock) => mock.makeAdvice(lang, language));
}
