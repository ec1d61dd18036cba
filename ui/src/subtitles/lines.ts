// The subtitles bar's meeting state: the last status, the sentence being heard and the last sentences
// with their translations, as the `meeting` events build them.
import { startingStatus, type MeetingEvent, type MeetingStatus } from "../shell/meetingRecords";

export interface SubtitleLine {
  id: number;
  lang: string | null;
  text: string;
  translate: boolean;
  translation: string;
  error: string | null;
}

export interface BarState {
  status: MeetingStatus;
  partial: string;
  lines: SubtitleLine[];
  /** The meeting whose lines are held. */
  meetingId: number | null;
  /** A state event has come: the answer of `meeting_state` at start is older than what it told. */
  stateSeen: boolean;
}

/** Lines held; the body shows the last `SHOWN_LINES` of each block. */
export const KEPT_LINES = 17;
export const SHOWN_LINES = 8;

export function startingBar(): BarState {
  return { status: startingStatus(), partial: "", lines: [], meetingId: null, stateSeen: false };
}

function updateLine(state: BarState, id: number, change: Partial<SubtitleLine>): BarState {
  if (!state.lines.some((line) => line.id === id)) return state;
  return { ...state, lines: state.lines.map((line) => (line.id === id ? { ...line, ...change } : line)) };
}

export function applyMeetingEvent(state: BarState, event: MeetingEvent): BarState {
  switch (event.type) {
    case "state": {
      const status = event.state;
      // Every meeting starts with no lines, also one that got the id of a meeting shown before.
      const started = status.running && (!state.status.running || status.meetingId !== state.meetingId);
      // A failed start (a fresh status with its error or key request): its notice shows, not the
      // last meeting's lines.
      const failedStart = !status.running && status.meetingId === null && (status.error !== null || status.needsKey);
      if (started || failedStart) {
        return { ...state, status, meetingId: status.meetingId, lines: [], partial: "", stateSeen: true };
      }
      return { ...state, status, stateSeen: true };
    }
    case "partial":
      return { ...state, partial: event.text };
    case "sentence": {
      const line: SubtitleLine = {
        id: event.id,
        lang: event.lang ?? null,
        text: event.text,
        translate: event.translate,
        translation: "",
        error: null,
      };
      return { ...state, partial: "", lines: [...state.lines.slice(-(KEPT_LINES - 1)), line] };
    }
    case "translationDelta":
    case "translation":
      return updateLine(state, event.id, { translation: event.text });
    case "translationError":
      return updateLine(state, event.id, { error: event.message });
    default:
      return state;
  }
}

/**
 * The answer of `meeting_state` at start: it drops no line. A running meeting counts as seen, so that
 * its next state event does not take the lines that arrived meanwhile for a new meeting's. Once a
 * state event has come the answer is older than the status held, and changes nothing.
 */
export function applyStartingStatus(state: BarState, status: MeetingStatus): BarState {
  if (state.stateSeen) return state;
  return { ...state, status, meetingId: status.running ? status.meetingId : state.meetingId };
}

/** How long the close button waits for the meeting's stop to be answered before the bar hides all the same. */
export const CLOSE_STOP_WAIT_MS = 3000;

/** The close button: no lines, no partial text. */
export function clearLines(state: BarState): BarState {
  return { ...state, lines: [], partial: "" };
}

export function translatedLines(lines: SubtitleLine[]): SubtitleLine[] {
  return lines.filter((line) => line.translate).slice(-SHOWN_LINES);
}

export function sourceLines(lines: SubtitleLine[]): SubtitleLine[] {
  return lines.slice(-SHOWN_LINES);
}
