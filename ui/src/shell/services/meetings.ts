// Meeting calls, the subtitles window's calls, and the meeting export formats. Outside the program the
// prototype's mock meetings answer; they are loaded only then.
import { inDesktopApp, invoke, listen, startResizeDragging, stripExe } from "../desktop";
import {
  startingStatus,
  type MeetingEvent,
  type MeetingSentence,
  type MeetingStatus,
  type MeetingSummary,
} from "../meetingRecords";
import type { MockMeetings } from "../../prototype/mockMeetings";

export { startingStatus };
export type { MeetingEvent, MeetingSentence, MeetingStatus, MeetingSummary };

function withMock<T>(use: (meetings: MockMeetings) => T | Promise<T>): Promise<T> {
  return import("../../prototype/mockMeetings").then(({ mockMeetings }) => use(mockMeetings()));
}

/** The page event that opens the meeting record in prototype mode. */
export const OPEN_RECORD_EVENT = "tolvenmarch:open-record";

function stopLater(pending: Promise<() => void>): () => void {
  return () => {
    pending.then((stop) => stop());
  };
}

export function onMeetingEvent(handler: (event: MeetingEvent) => void): () => void {
  if (!inDesktopApp) return stopLater(withMock((meetings) => meetings.subscribe(handler)));
  return stopLater(listen<MeetingEvent>("meeting", (record) => handler(record.payload)));
}

export function meetingState(): Promise<MeetingStatus> {
  return inDesktopApp ? invoke("meeting_state") : withMock((meetings) => ({ ...meetings.status }));
}

export function meetingStart(target?: unknown): Promise<unknown> {
  if (inDesktopApp) return invoke("meeting_start", { target: target ?? null });
  return withMock((meetings) => meetings.start()).then(() => null);
}

export function meetingStop(): Promise<unknown> {
  if (inDesktopApp) return invoke("meeting_stop");
  return withMock((meetings) => meetings.stop()).then(() => null);
}

export function meetingPause(paused: boolean): Promise<unknown> {
  if (inDesktopApp) return invoke(paused ? "meeting_pause" : "meeting_resume");
  return withMock((meetings) => meetings.pause(paused)).then(() => null);
}

/** Whether `meeting_key_status` said a key is saved (the program answers a boolean, the prototype { saved }). */
export function keySavedFrom(answer: unknown): boolean {
  if (answer === true) return true;
  return typeof answer === "object" && answer !== null && (answer as { saved?: unknown }).saved === true;
}

export function meetingKeyStatus(): Promise<unknown> {
  return inDesktopApp ? invoke("meeting_key_status") : withMock((meetings) => meetings.keyStatus());
}

export function meetingKeySet(key: string): Promise<unknown> {
  return inDesktopApp ? invoke("meeting_key_set", { key }) : withMock((meetings) => meetings.setKey(key));
}

export function meetingsList(): Promise<MeetingSummary[]> {
  return inDesktopApp ? invoke("meetings_list") : withMock((meetings) => meetings.list());
}

/** The meeting's sentences in time order; with `after`, only those filed after that sentence id. */
export function meetingSentences(id: number, after: number | null = null): Promise<MeetingSentence[]> {
  if (!inDesktopApp) return withMock((meetings) => meetings.sentences(id, after));
  return invoke("meeting_sentences", after === null ? { id } : { id, after });
}

export function meetingDelete(id: number): Promise<unknown> {
  if (inDesktopApp) return invoke("meeting_delete", { id });
  return withMock((meetings) => meetings.remove(id)).then(() => null);
}

/** Saves the markdown under a chosen name; resolves with the saved path. */
export function meetingExport(name: string, markdown: string): Promise<string> {
  if (inDesktopApp) return invoke("meeting_export", { name, markdown });
  return import("../../prototype/personas").then(({ SAMPLE_DOCUMENTS_FOLDER }) => `${SAMPLE_DOCUMENTS_FOLDER}${name}`);
}

export const subtitlesWindow = {
  hide: (): Promise<unknown> => (inDesktopApp ? invoke("subtitles_hide") : Promise.resolve(null)),
  fit: (width: number, height: number): Promise<unknown> =>
    inDesktopApp ? invoke("subtitles_fit", { width, height }) : Promise.resolve(null),
  size: (width: number, height: number): Promise<unknown> =>
    inDesktopApp ? invoke("subtitles_size", { width, height }) : Promise.resolve(null),
  /** Starts the window manager's resize drag of this window from one edge or corner. */
  startResize: (direction: string): Promise<unknown> => startResizeDragging(direction),
  onResized: (handler: (payload: unknown) => void): (() => void) =>
    inDesktopApp ? stopLater(listen("subtitles:resized", (record) => handler(record.payload))) : () => {},
  interactive: (on: boolean): Promise<unknown> =>
    inDesktopApp ? invoke("subtitles_interactive", { on }) : Promise.resolve(null),
  openSettings: (): Promise<unknown> => (inDesktopApp ? invoke("meeting_open_settings") : Promise.resolve(null)),
  openRecord: (): Promise<unknown> => {
    if (inDesktopApp) return invoke("meeting_open_record");
    window.dispatchEvent(new Event(OPEN_RECORD_EVENT));
    return Promise.resolve(null);
  },
};

const APP_LABELS: Record<string, string> = {
  "ms-teams.exe": "Teams",
  "teams.exe": "Teams",
  "teams-for-linux": "Teams",
  "zoom.exe": "Zoom",
  zoom: "Zoom",
  "slack.exe": "Slack",
  slack: "Slack",
  "chrome.exe": "Chrome",
  chrome: "Chrome",
  chromium: "Chromium",
  "chromium-browser": "Chromium",
  "msedge.exe": "Edge",
  msedge: "Edge",
  brave: "Brave",
  "firefox.exe": "Firefox",
  firefox: "Firefox",
  "firefox-bin": "Firefox",
};

export function appLabel(app: string | null | undefined): string | null {
  if (!app) return null;
  return APP_LABELS[app.toLowerCase()] ?? stripExe(app);
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

export function formatOffset(ms: number): string {
  const total = Math.floor(ms / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${minutes}:${two(seconds)}`;
}

export function meetingFileName(meeting: Pick<MeetingSummary, "app" | "startedAt">): string {
  const start = new Date(meeting.startedAt);
  const date = `${start.getFullYear()}-${two(start.getMonth() + 1)}-${two(start.getDate())}`;
  const time = `${two(start.getHours())}${two(start.getMinutes())}`;
  const label = appLabel(meeting.app);
  const suffix = label ? `-${label.toLowerCase().replace(/[^a-z0-9]+/g, "-")}` : "";
  return `meeting-${date}-${time}${suffix}.md`;
}

export function meetingMarkdown(
  meeting: Pick<MeetingSummary, "app">,
  sentences: MeetingSentence[],
  title: string,
  subtitle: string,
): string {
  const label = appLabel(meeting.app);
  const lines = [`# ${title}${label ? ` · ${label}` : ""}`, "", subtitle, ""];
  for (const sentence of sentences) {
    lines.push(`**${formatOffset(sentence.startMs)}** ${sentence.source}`);
    // Every line of a translation stays inside the quote.
    if (sentence.translation) lines.push(...sentence.translation.split(/\r?\n/).map((line) => `> ${line}`));
    lines.push("");
  }
  return lines.join("\n");
}

export function meetingPlainText(sentences: MeetingSentence[]): string {
  return sentences
    .map((sentence) => {
      const head = `${formatOffset(sentence.startMs)}  ${sentence.source}`;
      return sentence.translation ? `${head}\n       ${sentence.translation}` : head;
    })
    .join("\n");
}

export function clipboardWrite(text: string): Promise<unknown> {
  if (inDesktopApp) return invoke("clipboard_write", { text });
  return navigator.clipboard.writeText(text);
}
