// The subtitles window's page: a rounded bar with the meeting's state and controls in its header and,
// below, the latest translations above the sentences as spoken. A look panel sets the font, lines,
// width and colours. The page tells the program the size it wants and the smallest size its content
// fits in; the program keeps the window in step and lets clicks through the text area.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent,
  type ReactNode,
} from "react";
import { FileText, Pause, Play, Settings, SlidersHorizontal, X } from "lucide-react";
import { emit, inDesktopApp, platform, startDragging, useListen } from "../shell/desktop";
import { useLanguage, useT } from "../shell/store";
import type { MeetingStatus } from "../shell/meetingRecords";
import {
  meetingPause,
  meetingState,
  onMeetingEvent,
  subtitlesWindow,
} from "../shell/services/meetings";
import {
  applyMeetingEvent,
  applyStartingStatus,
  clearLines,
  sourceLines,
  startingBar,
  translatedLines,
  type SubtitleLine,
} from "./lines";
import {
  HEADER_HEIGHT,
  LINE_HEIGHT,
  MAX_HEIGHT,
  MAX_WIDTH,
  backgroundCss,
  heightForLines,
  loadLook,
  minimumWidth,
  saveLook,
  sourceFont,
  type SubtitleLook,
} from "./look";
import { LookPanel } from "./LookPanel";
import { PaintMarker } from "./paintMarks";
import {
  bodyLayout,
  headerTitle,
  pulseOpacity,
  PULSE_STEP_MS,
  showsOpenSettings,
  statusDot,
  statusNotice,
  STATUS_AMBER,
} from "./status";
import { EDGES, EdgeHandles, type Edge } from "./EdgeHandles";
import { stopMeetingWithin } from "./closing";
import { meetingEventFrom, meetingStatusFrom } from "../shell/meetingPayloads";

const BODY_SIDE = 14;
const BODY_BOTTOM = 10;
const ERROR_RED = "#ff8a7a";

function quietly(call: Promise<unknown>): void {
  call.catch(() => {});
}

/** The measured minimum height: the content with each growing part at its base height. */
function measureMinimum(body: HTMLElement): number {
  let total = HEADER_HEIGHT + BODY_BOTTOM;
  for (const child of Array.from(body.children) as HTMLElement[]) {
    const style = getComputedStyle(child);
    const margins = (parseFloat(style.marginTop) || 0) + (parseFloat(style.marginBottom) || 0);
    const base = child.dataset.base;
    total += (base !== undefined ? Number(base) : child.getBoundingClientRect().height) + margins;
  }
  return Math.ceil(total - 1e-6);
}

/** Which parts the body has; the size observer is renewed when this changes. */
function bodyParts(panelOpen: boolean, noticeAlone: boolean, source: boolean, statusRow: boolean): string {
  if (panelOpen) return "panel";
  return [noticeAlone ? "notice" : source ? "subtitles+source" : "subtitles", statusRow ? "+status" : ""].join("");
}

function markOf(lang: string | null): string | undefined {
  return lang ? lang : undefined;
}

export default function SubtitlesWindow() {
  const language = useLanguage();
  const t = useT();
  const [look, setLook] = useState<SubtitleLook>(() => loadLook());
  const [bar, setBar] = useState(startingBar);
  const [panelOpen, setPanelOpen] = useState(false);
  const [measured, setMeasured] = useState(() => heightForLines(2, look.font, look.source));
  const marker = useRef(new PaintMarker());
  const body = useRef<HTMLDivElement>(null);
  const firstLook = useRef(true);

  // Every change of the look is stored (the loaded one already was, when it needed it).
  useEffect(() => {
    if (firstLook.current) {
      firstLook.current = false;
      return;
    }
    saveLook(look);
  }, [look]);

  useEffect(() => {
    let gone = false;
    meetingState().then(
      (answer) => {
        const status = meetingStatusFrom(answer);
        if (!status) return console.warn("subtitles: dropped a meeting state that is not one", answer);
        if (!gone) setBar((last) => applyStartingStatus(last, status));
      },
      () => {},
    );
    const stopMeeting = onMeetingEvent((payload) => {
      const event = meetingEventFrom(payload);
      if (!event) return console.warn("subtitles: dropped a meeting event that is not one", payload);
      if (event.type === "sentence") marker.current.heard(event.id);
      setBar((last) => applyMeetingEvent(last, event));
    });
    const stopResized = subtitlesWindow.onResized((payload) => {
      const size = payload as { width?: unknown; height?: unknown } | null;
      if (typeof size?.width !== "number" || typeof size?.height !== "number") return;
      setLook((last) => ({ ...last, width: size.width as number, height: size.height as number }));
    });
    return () => {
      gone = true;
      stopMeeting();
      stopResized();
    };
  }, []);

  useListen("subtitles:marks-query", () => quietly(emit("subtitles:marks", marker.current.current())));

  const status = bar.status;
  const notice = statusNotice(status, language);
  const layout = bodyLayout(status, notice, bar.lines.length);
  const minWidth = minimumWidth(look.font);
  useEffect(() => quietly(subtitlesWindow.size(look.width, look.height)), [look.width, look.height]);
  useEffect(() => quietly(subtitlesWindow.fit(minWidth, measured)), [minWidth, measured]);
  useEffect(() => quietly(subtitlesWindow.interactive(panelOpen)), [panelOpen]);

  // The minimum height follows every layout and every change of the content's size.
  useLayoutEffect(() => {
    const element = body.current;
    if (!element) return;
    const next = measureMinimum(element);
    setMeasured((last) => (last === next ? last : next));
  });
  // The observer watches the body's parts; it is made again only when the set of parts changes.
  const parts = bodyParts(panelOpen, layout.noticeAlone && notice !== null, look.source, layout.statusRow !== null);
  useEffect(() => {
    const element = body.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const next = measureMinimum(element);
      setMeasured((last) => (last === next ? last : next));
    });
    for (const child of Array.from(element.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [parts]);

  useEffect(() => {
    const held = bar.lines.map((line) => line.id);
    marker.current.keep(held);
    marker.current.shown(held);
  }, [bar.lines]);

  const close = useCallback(() => {
    void (async () => {
      await stopMeetingWithin();
      setPanelOpen(false);
      setBar((last) => clearLines(last));
      quietly(subtitlesWindow.hide());
    })();
  }, []);
  const flipSource = useCallback(() => setLook((last) => ({ ...last, source: !last.source })), []);
  const flipPanel = useCallback(() => setPanelOpen((open) => !open), []);

  const resizeInPage = (edge: Edge, dx: number, dy: number, from: { width: number; height: number }) => {
    const clamp = (value: number, low: number, high: number) => Math.round(Math.min(high, Math.max(low, value)));
    const info = EDGES[edge];
    setLook((last) => ({
      ...last,
      width: info.x === 0 ? last.width : clamp(from.width + info.x * 2 * dx, minWidth, MAX_WIDTH),
      height: info.y === 0 ? last.height : clamp(from.height + info.y * dy, measured, MAX_HEIGHT),
    }));
  };

  const opaque = platform === "linux";
  const boxStyle: CSSProperties = {
    background: backgroundCss(look, opaque),
    color: look.text,
    borderRadius: 8,
    ...(inDesktopApp
      ? { width: "100%", height: "100%" }
      : { width: Math.max(look.width, minWidth), height: Math.max(look.height, measured) }),
  };
  return (
    <div
      className="relative flex select-none flex-col overflow-hidden"
      style={boxStyle}
      data-subtitles-bar=""
    >
      <Header
        status={status}
        look={look}
        panelOpen={panelOpen}
        onSource={flipSource}
        onPanel={flipPanel}
        onClose={close}
      />
      <div
        ref={body}
        className="flex min-h-0 flex-1 flex-col"
        style={{ padding: `0 ${BODY_SIDE}px ${BODY_BOTTOM}px` }}
      >
        {panelOpen ? (
          <>
            <LookPanel
              look={look}
              showOpacity={!opaque}
              onChange={setLook}
              onDone={() => setPanelOpen(false)}
            />
            <div className="flex-1" data-base="0" />
          </>
        ) : layout.noticeAlone && notice ? (
          <>
            <div data-notice="">
              <div style={{ fontSize: 14, lineHeight: LINE_HEIGHT }}>{notice.text}</div>
              {notice.hint && (
                <div style={{ fontSize: 12.5, lineHeight: LINE_HEIGHT, opacity: 0.75 }}>{notice.hint}</div>
              )}
            </div>
            <div className="flex-1" data-base="0" />
          </>
        ) : (
          <Subtitles look={look} lines={bar.lines} partial={bar.partial} language={language} t={t} />
        )}
        {!panelOpen && layout.statusRow && (
          <div
            data-status-row=""
            style={{
              fontSize: 12.5,
              lineHeight: LINE_HEIGHT,
              ...(layout.statusRow.amber ? { color: STATUS_AMBER } : { opacity: 0.75 }),
            }}
          >
            {layout.statusRow.text}
          </div>
        )}
      </div>
      <EdgeHandles
        inApp={inDesktopApp}
        onStartResize={(edge) => quietly(subtitlesWindow.startResize(EDGES[edge].word))}
        onResizeInPage={resizeInPage}
        size={{ width: Math.max(look.width, minWidth), height: Math.max(look.height, measured) }}
      />
    </div>
  );
}

function Subtitles({
  look,
  lines,
  partial,
  language,
  t,
}: {
  look: SubtitleLook;
  lines: SubtitleLine[];
  partial: string;
  language: string;
  t: (vi: string, ja: string) => string;
}) {
  const small = sourceFont(look.font);
  const base = (size: number) => size * LINE_HEIGHT * 2;
  const block = (size: number): CSSProperties => ({
    flex: `${size} 1 ${base(size)}px`,
    minHeight: base(size),
    fontSize: size,
    lineHeight: LINE_HEIGHT,
    display: "flex",
    flexDirection: "column",
    justifyContent: "flex-end",
    overflow: "hidden",
    maskImage: "linear-gradient(to bottom, transparent 0, black 0.45em)",
    WebkitMaskImage: "linear-gradient(to bottom, transparent 0, black 0.45em)",
  });
  return (
    <>
      <div aria-label={t("Bản dịch", "翻訳")} data-base={base(look.font)} style={block(look.font)} data-translations="">
        <TranslationRows lines={lines} language={language} t={t} />
      </div>
      {look.source && (
        <>
          <div
            style={{ borderTop: `1px solid color-mix(in srgb, ${look.text} 15%, transparent)`, margin: "6px 0" }}
            data-rule=""
          />
          <div aria-label={t("Lời gốc", "原文")} data-base={base(small)} style={block(small)} data-sources="">
            <SourceRows lines={lines} />
            {partial && <div style={{ opacity: 0.9 }}>{partial}</div>}
          </div>
        </>
      )}
    </>
  );
}

// The rows re-render only when the lines change: a new partial text redraws its own row alone.
const TranslationRows = memo(function TranslationRows({
  lines,
  language,
  t,
}: {
  lines: SubtitleLine[];
  language: string;
  t: (vi: string, ja: string) => string;
}) {
  const translated = translatedLines(lines);
  return translated.map((line, index) => (
    <div key={line.id} lang={language} style={index === translated.length - 1 ? undefined : { opacity: 0.7 }}>
      {line.error ? (
        <span style={{ color: ERROR_RED, fontSize: "0.85em" }}>
          {t("Không dịch được câu này.", "この文を翻訳できませんでした。")}
        </span>
      ) : (
        line.translation || "…"
      )}
    </div>
  ));
});

const SourceRows = memo(function SourceRows({ lines }: { lines: SubtitleLine[] }) {
  return sourceLines(lines).map((line) => (
    <div key={line.id} lang={markOf(line.lang)} style={{ opacity: line.translate ? 0.75 : 0.5 }}>
      {line.text}
    </div>
  ));
});

// The dot's pulse is set from a timer ten times a second rather than run as a style animation: the
// view paints in software, and a running animation has the page drawn every frame, some 60 times a
// second, however little of it changes.
function StatusDot({ colour, pulse }: { colour: string; pulse: boolean }) {
  const dot = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const element = dot.current;
    if (!pulse || !element) return;
    const start = performance.now();
    const step = () => {
      element.style.opacity = String(pulseOpacity(performance.now() - start));
    };
    step();
    const timer = window.setInterval(step, PULSE_STEP_MS);
    return () => {
      window.clearInterval(timer);
      element.style.opacity = "";
    };
  }, [pulse]);
  return (
    <span
      ref={dot}
      data-dot={colour}
      data-pulse={pulse ? "" : undefined}
      style={{ width: 8, height: 8, borderRadius: 4, background: colour, flexShrink: 0 }}
    />
  );
}

function HeaderButton({
  label,
  pressed,
  disabled,
  onClick,
  children,
}: {
  label: string;
  pressed?: boolean;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
      onMouseDown={(event) => event.stopPropagation()}
      className="flex h-6 min-w-6 items-center justify-center rounded px-1 text-[12px] hover:bg-white/15 disabled:opacity-40"
      style={pressed ? { background: "rgb(255 255 255 / 0.2)" } : undefined}
    >
      {children}
    </button>
  );
}

const Header = memo(function Header({
  status,
  look,
  panelOpen,
  onSource,
  onPanel,
  onClose,
}: {
  status: MeetingStatus;
  look: SubtitleLook;
  panelOpen: boolean;
  onSource: () => void;
  onPanel: () => void;
  onClose: () => void;
}) {
  const t = useT();
  const language = useLanguage();
  const dot = statusDot(status);
  const startMove = (event: MouseEvent) => {
    if (event.button !== 0) return;
    quietly(startDragging());
  };
  return (
    <div
      className="flex shrink-0 items-center gap-1.5 px-3"
      style={{ height: HEADER_HEIGHT }}
      onMouseDown={startMove}
      data-header=""
    >
      <StatusDot colour={dot.colour} pulse={dot.pulse} />
      <span className="min-w-0 flex-1 truncate text-[12.5px] opacity-80">{headerTitle(status, language)}</span>
      {showsOpenSettings(status) && (
        <HeaderButton label={t("Mở cài đặt", "設定を開く")} onClick={() => quietly(subtitlesWindow.openSettings())}>
          <Settings size={13} />
          <span className="ml-1">{t("Mở cài đặt", "設定を開く")}</span>
        </HeaderButton>
      )}
      <HeaderButton label={look.source ? t("Ẩn lời gốc", "原文を隠す") : t("Hiện lời gốc", "原文を表示")} onClick={onSource}>
        <span style={look.source ? undefined : { textDecoration: "line-through" }}>{t("Lời gốc", "原文")}</span>
      </HeaderButton>
      <HeaderButton
        label={status.paused ? t("Tiếp tục", "再開") : t("Tạm dừng", "一時停止")}
        disabled={!status.running}
        onClick={() => quietly(meetingPause(!status.paused))}
      >
        {status.paused ? <Play size={14} /> : <Pause size={14} />}
      </HeaderButton>
      <HeaderButton label={t("Tuỳ chỉnh thanh phụ đề", "字幕バーの表示設定")} pressed={panelOpen} onClick={onPanel}>
        <SlidersHorizontal size={14} />
      </HeaderButton>
      <HeaderButton label={t("Mở bản ghi cuộc họp trong app", "会議の記録をアプリで開く")} onClick={() => quietly(subtitlesWindow.openRecord())}>
        <FileText size={14} />
      </HeaderButton>
      <HeaderButton label={t("Tắt phụ đề", "字幕を閉じる")} onClick={onClose}>
        <X size={14} />
      </HeaderButton>
    </div>
  );
});
