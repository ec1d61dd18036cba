// Checks of what the program sends about meetings: a `meeting` event's payload and a meeting status
// are taken only when every field the pages read has its type. A field left out takes the value of
// the empty status; a field of another type, an unknown event type or a payload that is no object
// makes the whole value unusable (null), so that a page drops it instead of failing to draw it.
import { startingStatus, type MeetingEvent, type MeetingStatus } from "./meetingRecords";

type Fields = Record<string, unknown>;

function isObject(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const isText = (value: unknown): value is string => typeof value === "string";
const isFlag = (value: unknown): value is boolean => typeof value === "boolean";
const isTextOrNull = (value: unknown) => value === null || isText(value);
const isNumberOrNull = (value: unknown) => value === null || isNumber(value);

const STATUS_FIELDS: Record<keyof MeetingStatus, (value: unknown) => boolean> = {
  running: isFlag,
  meetingId: isNumberOrNull,
  ready: isFlag,
  waiting: isFlag,
  reconnecting: isFlag,
  paused: isFlag,
  app: isTextOrNull,
  mode: isTextOrNull,
  device: isTextOrNull,
  silent: isFlag,
  error: isTextOrNull,
  errorCode: isNumberOrNull,
  needsKey: isFlag,
  muted: isFlag,
  cloud: isFlag,
  minutesUsedUp: isFlag,
  monthUsedUp: isFlag,
  cloudProblem: isTextOrNull,
};

export function meetingStatusFrom(value: unknown): MeetingStatus | null {
  if (!isObject(value)) return null;
  const status = startingStatus() as unknown as Fields;
  for (const [name, fits] of Object.entries(STATUS_FIELDS)) {
    if (!(name in value)) continue;
    if (!fits(value[name])) return null;
    status[name] = value[name];
  }
  return status as unknown as MeetingStatus;
}

export function meetingEventFrom(value: unknown): MeetingEvent | null {
  if (!isObject(value)) return null;
  const { type, id, text } = value;
  switch (type) {
    case "state": {
      const state = meetingStatusFrom(value.state);
      return state && { type, state };
    }
    case "partial":
      return isText(text) ? { type, text } : null;
    case "sentence": {
      const lang = value.lang ?? null;
      const translate = value.translate ?? false;
      if (!isNumber(id) || !isText(text) || !isTextOrNull(lang) || !isFlag(translate)) return null;
      const startMs = isNumber(value.startMs) ? value.startMs : 0;
      const endMs = isNumber(value.endMs) ? value.endMs : 0;
      return { type, id, lang: lang as string | null, text, startMs, endMs, translate };
    }
    case "translationDelta":
      return isNumber(id) && isText(text) ? { type, id, text } : null;
    case "translation": {
      const provider = isText(value.provider) ? value.provider : "";
      return isNumber(id) && isText(text) ? { type, id, text, provider } : null;
    }
    case "translationError":
      return isNumber(id) && isText(value.message) ? { type, id, message: value.message } : null;
    default:
      return null;
  }
}
