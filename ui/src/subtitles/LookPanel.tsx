// The look panel of the subtitles bar: font, lines, width, colours and (where the window can blend)
// the background's opacity. Every change is stored at once by the bar.
import type { ReactNode } from "react";
import { useT } from "../shell/store";
import {
  BACKGROUND_SWATCHES,
  FONT_MAX,
  FONT_MIN,
  FONT_STEP,
  LINE_CHOICES,
  TEXT_SWATCHES,
  WIDTH_CHOICES,
  heightForLines,
  resetLook,
  type SubtitleLook,
} from "./look";

const PANEL_BACKGROUND = "#202127";
const PANEL_TEXT = "#eef0f3";

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex items-center gap-2 py-0.5">
      <span className="shrink-0 text-[12px] opacity-80" style={{ width: 92 }}>
        {label}
      </span>
      <div className="flex min-w-0 flex-1 flex-wrap items-center gap-1.5">{children}</div>
    </div>
  );
}

function Choice({ chosen, onClick, children }: { chosen: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-pressed={chosen}
      onClick={onClick}
      className="rounded px-2 py-0.5 text-[12px]"
      style={{ background: chosen ? "rgb(255 255 255 / 0.22)" : "rgb(255 255 255 / 0.07)" }}
    >
      {children}
    </button>
  );
}

function Swatches({
  colours,
  current,
  pickerLabel,
  other,
  onPick,
}: {
  colours: readonly string[];
  current: string;
  pickerLabel: string;
  other: string;
  onPick: (colour: string) => void;
}) {
  return (
    <>
      {colours.map((colour) => (
        <button
          key={colour}
          type="button"
          title={colour}
          aria-label={colour}
          aria-pressed={current === colour}
          onClick={() => onPick(colour)}
          className="h-5 w-5 rounded-full"
          style={{
            background: colour,
            boxShadow: current === colour ? `0 0 0 2px ${PANEL_BACKGROUND}, 0 0 0 3px ${PANEL_TEXT}` : "inset 0 0 0 1px rgb(255 255 255 / 0.25)",
          }}
        />
      ))}
      <label className="flex items-center gap-1 text-[12px] opacity-80">
        <input
          type="color"
          aria-label={pickerLabel}
          value={/^#[0-9a-f]{6}$/i.test(current) ? current : "#000000"}
          onChange={(event) => onPick(event.target.value)}
          className="h-5 w-6 cursor-pointer border-0 bg-transparent p-0"
        />
        {other}
      </label>
    </>
  );
}

export function LookPanel({
  look,
  showOpacity,
  onChange,
  onDone,
}: {
  look: SubtitleLook;
  showOpacity: boolean;
  onChange: (change: (look: SubtitleLook) => SubtitleLook) => void;
  onDone: () => void;
}) {
  const t = useT();
  const set = (fields: Partial<SubtitleLook>) => onChange((last) => ({ ...last, ...fields }));
  const percent = Math.round(look.opacity * 100);
  return (
    <div
      data-look-panel=""
      className="rounded-md px-3 py-2"
      style={{ background: PANEL_BACKGROUND, color: PANEL_TEXT }}
      onMouseDown={(event) => event.stopPropagation()}
    >
      <Row label={t("Cỡ chữ", "文字サイズ")}>
        <input
          type="range"
          aria-label={t("Cỡ chữ", "文字サイズ")}
          min={FONT_MIN}
          max={FONT_MAX}
          step={FONT_STEP}
          value={look.font}
          onChange={(event) => set({ font: Number(event.target.value) })}
          className="min-w-0 flex-1"
        />
        <span className="w-10 text-right text-[12px] tabular-nums">{look.font}px</span>
      </Row>
      <Row label={t("Số dòng", "行数")}>
        {LINE_CHOICES.map((lines) => {
          const height = heightForLines(lines, look.font, look.source);
          return (
            <Choice key={lines} chosen={look.height === height} onClick={() => set({ height })}>
              {lines}
            </Choice>
          );
        })}
      </Row>
      <Row label={t("Độ rộng", "幅")}>
        {WIDTH_CHOICES.map((choice) => (
          <Choice key={choice.width} chosen={look.width === choice.width} onClick={() => set({ width: choice.width })}>
            {t(choice.vi, choice.ja)}
          </Choice>
        ))}
      </Row>
      <div className="py-0.5 text-[11.5px] opacity-70" style={{ paddingLeft: 100 }}>
        {t("Hoặc kéo mép, góc của thanh để chỉnh tuỳ ý.", "バーの端や角をドラッグして自由に調整することもできます。")}
      </div>
      <Row label={t("Màu nền", "背景色")}>
        <Swatches
          colours={BACKGROUND_SWATCHES}
          current={look.background}
          pickerLabel={t("Màu nền khác", "ほかの背景色")}
          other={t("Khác", "その他")}
          onPick={(background) => set({ background })}
        />
      </Row>
      <Row label={t("Màu chữ", "文字色")}>
        <Swatches
          colours={TEXT_SWATCHES}
          current={look.text}
          pickerLabel={t("Màu chữ khác", "ほかの文字色")}
          other={t("Khác", "その他")}
          onPick={(text) => set({ text })}
        />
      </Row>
      {showOpacity && (
        <Row label={t("Độ đậm của nền", "背景の濃さ")}>
          <input
            type="range"
            aria-label={t("Độ đậm của nền", "背景の濃さ")}
            min={20}
            max={100}
            step={5}
            value={percent}
            onChange={(event) => set({ opacity: Number(event.target.value) / 100 })}
            className="min-w-0 flex-1"
            data-opacity=""
          />
          <span className="w-10 text-right text-[12px] tabular-nums">{percent}%</span>
        </Row>
      )}
      <div className="flex justify-end gap-2 pt-1.5">
        <button
          type="button"
          onClick={() => onChange(resetLook)}
          className="rounded px-2.5 py-1 text-[12px]"
          style={{ background: "rgb(255 255 255 / 0.08)" }}
        >
          {t("Như mặc định", "既定に戻す")}
        </button>
        <button
          type="button"
          onClick={onDone}
          className="rounded px-2.5 py-1 text-[12px] font-medium"
          style={{ background: "rgb(255 255 255 / 0.2)" }}
        >
          {t("Xong", "完了")}
        </button>
      </div>
    </div>
  );
}
