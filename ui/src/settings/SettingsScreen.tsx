// The settings screen: the section column with its search, and the chosen section or the search results.
import { useMemo, useState, type ReactNode } from "react";
import { Search } from "lucide-react";
import { inputClass } from "../shell/components";
import { classNames, platformName } from "../shell/desktop";
import { pickText } from "../shell/i18n";
import { useStore, useT } from "../shell/store";
import { useIsPackaged } from "../shell/services/accounts";
import { AiSection, aiRows } from "./AiSection";
import { DataSection, dataRows } from "./DataSection";
import { usageStatsRows } from "./UsageStatsSection";
import { GeneralSection, generalRows } from "./GeneralSection";
import { RowCounterContext, SearchContext, anyRowShown, type RowCounter, type RowSpec } from "./Layout";
import { SubtitlesSection, subtitlesRows } from "./SubtitlesSection";
import { QuickSection } from "./QuickSection";
import { UpdatesSection, updatesRows } from "./UpdatesSection";
import { quickRows } from "./quickRules";
import { SECTIONS, sectionMatches, sectionName, type SectionId, type SectionInfo } from "./search";

function sectionContent(id: SectionId, name: string): ReactNode {
  if (id === "ai") return <AiSection name={name} />;
  if (id === "general") return <GeneralSection name={name} />;
  if (id === "subtitles") return <SubtitlesSection name={name} />;
  if (id === "quick") return <QuickSection name={name} />;
  if (id === "data") return <DataSection name={name} />;
  return <UpdatesSection name={name} />;
}

/** The searchable rows of each section, which decide whether a section is looked through at all. */
export function searchableRows(id: SectionId, language: string, packaged: boolean, meetingSubtitles: boolean): RowSpec[] {
  if (id === "ai") return aiRows(language);
  if (id === "general") return Object.values(generalRows(language, packaged)).flat();
  if (id === "subtitles") return Object.values(subtitlesRows(language)).flat();
  if (id === "quick") return Object.values(quickRows(language, meetingSubtitles)).flat();
  if (id === "data") return [...Object.values(dataRows(language)).flat(), ...usageStatsRows(language, platformName)];
  return [updatesRows(language).auto];
}

export type SearchShow = "whole" | "rows" | "none";

/** How a section shows under a (trimmed, non-empty) query. */
export function sectionShow(section: SectionInfo, rows: RowSpec[], query: string, language: string): SearchShow {
  if (sectionMatches(section, query, language)) return "whole";
  return anyRowShown(rows, query) ? "rows" : "none";
}

/** One counter per section, keeping in `set` how many of its rows a search result shows. */
function rowCounters(
  set: (change: (counts: Partial<Record<SectionId, number>>) => Partial<Record<SectionId, number>>) => void,
): Record<SectionId, RowCounter> {
  const counter = (id: SectionId): RowCounter => ({
    add: () => {
      set((counts) => ({ ...counts, [id]: (counts[id] ?? 0) + 1 }));
      return () => set((counts) => ({ ...counts, [id]: (counts[id] ?? 0) - 1 }));
    },
  });
  return Object.fromEntries(SECTIONS.map((section) => [section.id, counter(section.id)])) as Record<SectionId, RowCounter>;
}

export function SettingsScreen() {
  const t = useT();
  const { settings, settingsSection, setSettingsSection } = useStore();
  const packaged = useIsPackaged();
  const language = settings.language;
  const [search, setSearch] = useState("");
  const query = search.trim();
  const current = SECTIONS.find((section) => section.id === settingsSection) ?? SECTIONS[0];
  const [rowCounts, setRowCounts] = useState<Partial<Record<SectionId, number>>>({});
  const counters = useMemo(() => rowCounters(setRowCounts), []);

  let body: ReactNode;
  if (query === "") {
    const name = sectionName(current, language);
    body = (
      <>
        <h2 className="mb-4 text-[18px] font-semibold">{name}</h2>
        {sectionContent(current.id, name)}
      </>
    );
  } else {
    const shown = SECTIONS.map((section) => ({
      section,
      show: sectionShow(section, searchableRows(section.id, language, packaged, settings.meetingSubtitles === true), query, language),
    })).filter((entry) => entry.show !== "none");
    body = (
      <>
        <h2 className="mb-4 text-[18px] font-semibold">{t(`Kết quả cho "${query}"`, `「${query}」の検索結果`)}</h2>
        {!shown.some(({ section, show }) => show === "whole" || (rowCounts[section.id] ?? 0) > 0) && (
          <p className="text-ink-3">{t("Không có mục cài đặt nào khớp.", "一致する設定はありません。")}</p>
        )}
        {shown.map(({ section, show }) => {
          const name = sectionName(section, language);
          // A filtered section stays drawn, so its rows can count themselves, but shows only with a row.
          const empty = show === "rows" && (rowCounts[section.id] ?? 0) === 0;
          return (
            <div key={section.id} data-result={section.id} hidden={empty}>
              <div className="mb-2 text-[11px] font-semibold tracking-wide text-ink-3 uppercase">{name}</div>
              <SearchContext.Provider value={show === "whole" ? null : query}>
                <RowCounterContext.Provider value={counters[section.id]}>{sectionContent(section.id, name)}</RowCounterContext.Provider>
              </SearchContext.Provider>
            </div>
          );
        })}
      </>
    );
  }

  return (
    <div className="flex h-full">
      <nav aria-label={t("Mục cài đặt", "設定の項目")} className="flex w-[208px] shrink-0 flex-col gap-1 border-r border-line p-3">
        <label className="relative mb-2 block">
          <Search size={14} className="absolute top-2.5 left-2 text-ink-3" aria-hidden />
          <input
            type="search"
            className={classNames(inputClass, "w-full pl-7")}
            placeholder={t("Tìm trong cài đặt", "設定を検索")}
            aria-label={t("Tìm trong cài đặt", "設定を検索")}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
        </label>
        {SECTIONS.map((section) => {
          const selected = query === "" && section.id === current.id;
          return (
            <button
              key={section.id}
              type="button"
              aria-current={selected ? "page" : undefined}
              onClick={() => {
                setSearch("");
                setSettingsSection(section.id);
              }}
              className={classNames("rounded-md px-3 py-1.5 text-left", selected ? "bg-selected font-semibold text-accent" : "hover:bg-hover")}
            >
              {pickText(language, ...section.name)}
            </button>
          );
        })}
      </nav>
      <div className="flex-1 overflow-y-auto">
        <div className="max-w-[960px] p-6">{body}</div>
      </div>
    </div>
  );
}
