// The Meetings tab's display rules: titles, start times, durations, sentence counts, and how the list
// keeps its selection.
import { localeTag, pickText } from "../shell/i18n";
import type { MeetingSummary } from "../shell/meetingRecords";
import { appLabel } from "../shell/services/meetings";

export const REFRESH_DELAY_MS = 500;

export function meetingTitle(meeting: Pick<MeetingSummary, "app">, language: string): string {
  return appLabel(meeting.app) ?? pickText(language, "Cuộc họp", "会議");
}

const formats = new Map<string, Intl.DateTimeFormat>();

/** One formatter per language and form, made once: making one costs far more than using it. */
function format(language: string, form: "clock" | "day" | "date"): Intl.DateTimeFormat {
  const key = `${localeTag(language)} ${form}`;
  let made = formats.get(key);
  if (!made) {
    const options: Intl.DateTimeFormatOptions =
      form === "clock"
        ? { hour: "2-digit", minute: "2-digit" }
        : form === "day"
          ? { month: "numeric", day: "numeric" }
          : { dateStyle: "full" };
    made = new Intl.DateTimeFormat(localeTag(language), options);
    formats.set(key, made);
  }
  return made;
}

function clock(date: Date, language: string): string {
  return format(language, "clock").format(date);
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** The list's start: the time, with the month and day before it when the meeting was not today. */
export function shortStart(startedAt: number, language: string, now: Date = new Date()): string {
  const start = new Date(startedAt);
  const time = clock(start, language);
  if (sameDay(start, now)) return time;
  return `${format(language, "day").format(start)} ${time}`;
}

/** The full start: the locale's full date and the time. */
export function longStart(startedAt: number, language: string): string {
  const start = new Date(startedAt);
  return `${format(language, "date").format(start)} ${clock(start, language)}`;
}

export function durationText(meeting: Pick<MeetingSummary, "startedAt" | "endedAt">, language: string): string {
  if (meeting.endedAt === null) return pickText(language, "đang họp", "会議中");
  const minutes = Math.max(1, Math.round((meeting.endedAt - meeting.startedAt) / 60_000));
  if (minutes < 60) return pickText(language, `${minutes} phút`, `${minutes}分`);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (rest === 0) return pickText(language, `${hours} giờ`, `${hours}時間`);
  return pickText(language, `${hours} giờ ${rest} phút`, `${hours}時間${rest}分`);
}

export function sentenceCount(count: number, language: string): string {
  return pickText(language, `${count} câu`, `${count}文`);
}

/** The selection after the list loaded: kept while it is listed, else the newest meeting, else none. */
export function keptSelection(list: MeetingSummary[], selected: number | null): number | null {
  if (selected !== null && list.some((meeting) => meeting.id === selected)) return selected;
  return list[0]?.id ?? null;
}
