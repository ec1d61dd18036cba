// The prototype's meetings: the speech-service key, a scripted listening run, and two recorded meetings.
import { SONIOX_KEY_PREFIX, startingStatus, type MeetingEvent, type MeetingSentence, type MeetingStatus, type MeetingSummary } from "../shell/meetingRecords";
import { mockCloud, type MockCloud } from "./mockCloud";
import { byPlatform } from "../shell/desktop";

// The meeting applications of the mock meetings, as the platform names their programs.
const TEAMS = byPlatform("ms-teams.exe", "teams-for-linux");
const ZOOM = byPlatform("Zoom.exe", "zoom");

export interface ScriptSentence {
  lang: "ja" | "vi";
  text: string;
  vi: string;
  ja: string;
  continues: boolean;
}

export const MEETING_SCRIPT: ScriptSentence[] = [
  {
    lang: "ja",
    text: "それでは、来月のリリース計画について確認しましょう。",
    vi: "Vậy chúng ta cùng xác nhận kế hoạch phát hành tháng sau nhé.",
    ja: "それでは、来月のリリース計画について確認しましょう。",
    continues: false,
  },
  {
    lang: "ja",
    text: "ログイン画面の修正は今週中に終わりそうですか。",
    vi: "Việc sửa màn hình đăng nhập có xong trong tuần này không?",
    ja: "ログイン画面の修正は今週中に終わりそうですか。",
    continues: false,
  },
  {
    lang: "vi",
    text: "Dạ, bên em sẽ đưa lên staging vào thứ tư ạ.",
    vi: "Dạ, bên em sẽ đưa lên staging vào thứ tư ạ.",
    ja: "はい、水曜日にステージングへ反映する予定です。",
    continues: false,
  },
  {
    lang: "ja",
    text: "ありがとうございます。では木曜日にこちらで確認します。",
    vi: "Cảm ơn anh. Vậy thứ năm bên tôi sẽ kiểm tra.",
    ja: "ありがとうございます。では木曜日にこちらで確認します。",
    continues: false,
  },
  {
    lang: "ja",
    text: "本番リリースは来週の月曜日を予定しています。",
    vi: "Dự kiến phát hành chính thức vào thứ hai tuần sau.",
    ja: "本番リリースは来週の月曜日を予定しています。",
    continues: false,
  },
  {
    lang: "ja",
    text: "問題があれば、早めに連絡してください。",
    vi: "Nếu có vấn đề gì, hãy liên lạc sớm cho tôi.",
    ja: "問題があれば、早めに連絡してください。",
    continues: true,
  },
];

const KEY_PREFIX = SONIOX_KEY_PREFIX;

/** Mock meeting state: the key flag, the run, its timers and the recorded meetings. */
export class MockMeetings {
  status: MeetingStatus = startingStatus();
  userLanguage: "vi" | "ja" = "vi";
  private keySaved: boolean;
  private timers: ReturnType<typeof setTimeout>[] = [];
  private readonly subscribers = new Set<(event: MeetingEvent) => void>();
  private meetings: MeetingSummary[] | null = null;

  constructor(
    private readonly listenMode: string,
    private readonly cloud: MockCloud | null = null,
  ) {
    this.keySaved = !["nokey", "unavailable", "offline"].includes(listenMode);
  }

  subscribe(handler: (event: MeetingEvent) => void): () => void {
    this.subscribers.add(handler);
    return () => {
      this.subscribers.delete(handler);
    };
  }

  keyStatus(): { saved: boolean } {
    return { saved: this.keySaved };
  }

  setKey(key: string): Promise<void> {
    return new Promise((resolve, reject) =>
      setTimeout(() => {
        const trimmed = key.trim();
        if (trimmed !== "" && !trimmed.startsWith(KEY_PREFIX)) return reject("invalid_key");
        this.keySaved = trimmed !== "";
        resolve();
      }, 500),
    );
  }

  start(): void {
    this.stopTimers();
    // Without a saved key the cloud listens: its seconds left, none when signed out.
    const cloud = !this.keySaved;
    const cloudSeconds = cloud ? ((this.cloud ?? mockCloud()).account?.listen.remainingSeconds ?? null) : null;
    if (cloud && cloudSeconds === null) return this.setStatus({ ...startingStatus(), needsKey: true });
    if (cloudSeconds !== null && cloudSeconds <= 0) {
      return this.setStatus({ ...startingStatus(), cloud: true, minutesUsedUp: true });
    }
    if (this.listenMode === "nobalance") {
      return this.setStatus({
        ...startingStatus(),
        app: TEAMS,
        mode: "device",
        error: "Soniox: 402 Organization balance exhausted.",
        errorCode: 402,
      });
    }
    const problem = cloud && ["unavailable", "offline"].includes(this.listenMode) ? this.listenMode : null;
    const waiting = this.listenMode === "waiting" || problem !== null;
    const delay = waiting ? 4000 : 0;
    this.setStatus({ ...startingStatus(), running: true, meetingId: 1, cloud, waiting, cloudProblem: problem });
    if (waiting) this.at(delay, () => this.setStatus({ waiting: false, cloudProblem: null }));
    this.schedule(delay, cloudSeconds !== null && cloudSeconds < 60);
  }

  stop(): void {
    this.stopTimers();
    this.setStatus({ running: false, ready: false });
  }

  pause(paused: boolean): void {
    this.setStatus({ paused });
  }

  list(): MeetingSummary[] {
    if (!this.meetings) {
      const now = Date.now();
      this.meetings = [
        { id: 2, app: TEAMS, startedAt: now - 2_400_000, endedAt: now - 180_000, sentences: 6 },
        { id: 1, app: ZOOM, startedAt: now - 93_600_000, endedAt: now - 90_000_000, sentences: 6 },
      ];
    }
    return this.meetings.map((meeting) => ({ ...meeting }));
  }

  sentences(id: number, after: number | null = null): MeetingSentence[] {
    if (!this.list().some((meeting) => meeting.id === id)) return [];
    const all: MeetingSentence[] = MEETING_SCRIPT.map((sentence, i) => ({
      id: i + 1,
      startMs: 4000 + 6500 * i,
      endMs: 9000 + 6500 * i,
      lang: sentence.lang,
      source: sentence.text,
      translation: sentence.lang === this.userLanguage ? null : sentence[this.userLanguage],
    }));
    return after === null ? all : all.filter((sentence) => sentence.id > after);
  }

  remove(id: number): void {
    this.list();
    this.meetings = (this.meetings ?? []).filter((meeting) => meeting.id !== id);
  }

  private schedule(delay: number, fewMinutes: boolean): void {
    if (fewMinutes) this.at(delay + 3000, () => this.stopWith({ minutesUsedUp: true }));
    this.at(delay + 600, () => this.setStatus({ ready: true }));
    this.at(delay + 900, () => this.setStatus({ app: TEAMS, mode: "device", device: "Speakers" }));
    if (this.listenMode === "muted") {
      this.at(delay + 1000, () => this.setStatus({ muted: true }));
      return;
    }
    let time = 1200;
    let previousEnd = 0;
    MEETING_SCRIPT.forEach((sentence, index) => {
      const chars = [...sentence.text];
      for (let n = 4; n < chars.length; n += 4) {
        const text = chars.slice(0, n).join("");
        this.at(delay + time, () => {
          if (!this.status.paused) this.send({ type: "partial", text });
        });
        time += 120;
      }
      const endMs = time;
      const startMs = sentence.continues ? previousEnd : endMs - 2000;
      previousEnd = endMs;
      const translate = sentence.lang !== this.userLanguage;
      const id = index + 1;
      this.at(delay + time, () =>
        this.send({ type: "sentence", id, lang: sentence.lang, text: sentence.text, startMs, endMs, translate }),
      );
      if (!translate) {
        time += 1200;
        return;
      }
      const words = sentence[this.userLanguage].split(" ");
      time += 300;
      for (let n = 2; n < words.length; n += 2) {
        const text = words.slice(0, n).join(" ");
        this.at(delay + time, () => this.send({ type: "translationDelta", id, text }));
        time += 80;
      }
      const whole = sentence[this.userLanguage];
      this.at(delay + time, () => this.send({ type: "translation", id, text: whole, provider: "mock:prototype" }));
      time += 900;
    });
  }

  private stopWith(change: Partial<MeetingStatus>): void {
    this.stopTimers();
    this.setStatus({ running: false, ready: false, ...change });
  }

  private at(ms: number, run: () => void): void {
    this.timers.push(setTimeout(run, ms));
  }

  private stopTimers(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers = [];
  }

  private setStatus(change: Partial<MeetingStatus>): void {
    this.status = { ...this.status, ...change };
    this.send({ type: "state", state: { ...this.status } });
  }

  private send(event: MeetingEvent): void {
    for (const handler of [...this.subscribers]) handler(event);
  }
}

let shared: MockMeetings | null = null;

export function mockMeetings(): MockMeetings {
  if (!shared) {
    const search = typeof location === "undefined" ? "" : location.search;
    shared = new MockMeetings(new URLSearchParams(search).get("listen") ?? "");
  }
  return shared;
}

export function setMockUserLanguage(language: "vi" | "ja"): void {
  mockMeetings().userLanguage = language;
}
