// Groups and rows of the settings screen, and the search context that decides which of them show.
import { createContext, useContext, useLayoutEffect, type ReactNode } from "react";
import { rowMatches } from "./search";

/** The query a section is filtered by; null when the section shows whole. */
export const SearchContext = createContext<string | null>(null);

export function useSearchQuery(): string | null {
  return useContext(SearchContext);
}

/** Counts the setting rows a search result shows: each shown row adds itself while it is on screen. */
export interface RowCounter {
  add: () => () => void;
}

export const RowCounterContext = createContext<RowCounter | null>(null);

/** Counts this row in the search result it is in while `shown`. */
export function useCountedRow(shown: boolean): void {
  const counter = useContext(RowCounterContext);
  useLayoutEffect(() => (shown && counter ? counter.add() : undefined), [shown, counter]);
}

export interface RowSpec {
  label: string;
  hint?: string;
}

/** Whether any of the rows stays under the current search. */
export function anyRowShown(rows: RowSpec[], query: string | null): boolean {
  return query === null || rows.some((row) => rowMatches(row.label, row.hint, query));
}

export function Group({
  title,
  sectionName,
  hint,
  rows,
  children,
  always = false,
}: {
  title: string;
  sectionName: string;
  hint?: ReactNode;
  rows: RowSpec[];
  children: ReactNode;
  /** Content that is not made of setting rows: shown only without a search. */
  always?: boolean;
}) {
  const query = useSearchQuery();
  if (query !== null && (always || !anyRowShown(rows, query))) return null;
  return (
    <section className="mb-6">
      {title !== sectionName && <h3 className="mb-1 font-semibold">{title}</h3>}
      {hint && query === null && <p className="mb-2 text-ink-3">{hint}</p>}
      <div className="divide-y divide-line rounded-lg border border-line bg-surface">{children}</div>
    </section>
  );
}

export function Row({ label, hint, children }: RowSpec & { children?: ReactNode }) {
  const query = useSearchQuery();
  const shown = query === null || rowMatches(label, hint, query);
  useCountedRow(shown);
  if (!shown) return null;
  return (
    <div className="flex items-center gap-4 px-4 py-3" data-row={label}>
      <div className="min-w-0 flex-1">
        <div className="font-medium">{label}</div>
        {hint && <div className="mt-0.5 text-[12.5px] text-ink-3">{hint}</div>}
      </div>
      {children}
    </div>
  );
}

/** Content that is not a setting row; hidden under a search. */
export function Extra({ children }: { children: ReactNode }) {
  return useSearchQuery() === null ? <>{children}</> : null;
}
