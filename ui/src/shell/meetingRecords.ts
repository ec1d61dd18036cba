// The records of meetings and of the listening run, as the program sends them to the pages.

export interface MeetingStatus {
  running: boolean;
  meetingId: number | null;
  ready: boolean;
  waiting: boolean;
  reconnecting: boolean;
  paused: boolean;
  app: string | null;
  mode: string | null;
  device: string | null;
  silent: boolean;
  error: string | null;
  errorCode: number | null;
  needsKey: boolean;
  muted: boolean;
  cloud: boolean;
  minutesUsedUp: boolean;
  monthUsedUp: boolean;
  cloudProblem: string | null;
}

export function startingStatus(): MeetingStatus {
  return {
    running: false,
    meetingId: null,
    ready: false,
    waiting: false,
    reconnecting: false,
    paused: false,
    app: null,
    mode: null,
    device: null,
    silent: false,
    error: null,
    errorCode: null,
    needsKey: false,
    muted: false,
    cloud: false,
    minutesUsedUp: false,
    monthUsedUp: false,
    cloudProblem: null,
  };
}

export interface MeetingSummary {
  id: number;
  app: string | null;
  startedAt: number;
  endedAt: number | null;
  sentences: number;
}

export interface MeetingSentence {
  id: number;
  startMs: number;
  endMs: number;
  lang: string;
  source: string;
  translation: string | null;
}

export type MeetingEvent =
  | { type: "state"; state: MeetingStatus }
  | { type: "partial"; text: string }
  | { type: "sentence"; id: number; lang: string | null; text: string; startMs: number; endMs: number; translate: boolean }
  | { type: "translationDelta"; id: number; text: string }
  | { type: "translation"; id: number; text: string; provider: string }
  | { type: "translationError"; id: number; message: string };

/** The beginning every Soniox key carries, and the web console where users make one. */
export const SONIOX_KEY_PREFIX = "soniox_";
export const SONIOX_CONSOLE = "console.soniox.com";
