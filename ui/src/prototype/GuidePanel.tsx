// The playground's guide panel: the chat application chooser, five steps with the user's key caps, sample
// texts for the message box, and a footer. It collapses to its header button.
import { ChevronDown, ChevronUp, FlaskConical } from "lucide-react";
import { Combo, Kbd, useStore, useT } from "../shell";
import { guideFooter, guidePieces, guideSteps, samples } from "./guideTexts";
import type { ChatAppId } from "./playgroundRules";

function GuideText({ text }: { text: string }) {
  const { settings } = useStore();
  const hotkeys = settings.hotkeys as unknown as Record<string, string>;
  return (
    <>
      {guidePieces(text).map((piece, index) =>
        piece.keys === "hotkey" ? (
          <Combo key={index} combo={hotkeys[piece.text] ?? ""} />
        ) : piece.keys === "fixed" ? (
          <Kbd key={index}>{piece.text}</Kbd>
        ) : (
          <span key={index}>{piece.text}</span>
        ),
      )}
    </>
  );
}

export interface GuidePanelProps {
  open: boolean;
  onToggle: () => void;
  app: ChatAppId;
  onApp: (app: ChatAppId) => void;
  onSample: (text: string) => void;
}

export function GuidePanel({ open, onToggle, app, onApp, onSample }: GuidePanelProps) {
  const t = useT();
  const { settings } = useStore();
  const language = settings.language;
  return (
    <aside
      className="absolute top-5 right-5 z-10 flex max-h-[calc(100%-40px)] w-[316px] flex-col overflow-hidden rounded-[10px] border border-line bg-window shadow-window"
      data-guide=""
    >
      <button
        type="button"
        onClick={onToggle}
        aria-expanded={open}
        className="flex h-10 shrink-0 items-center gap-2 px-3 text-left font-semibold hover:bg-hover"
      >
        <FlaskConical size={15} aria-hidden="true" className="text-accent" />
        <span className="flex-1">{t("Thử nghiệm", "試してみる")}</span>
        {open ? <ChevronUp size={15} aria-hidden="true" /> : <ChevronDown size={15} aria-hidden="true" />}
      </button>
      {open && (
        <div className="flex min-h-0 flex-col gap-3 overflow-y-auto border-t border-line p-3 text-[12.5px]">
          <label className="flex items-center gap-2">
            <span className="text-ink-2">{t("App chat", "チャットアプリ")}</span>
            <select
              value={app}
              onChange={(event) => onApp(event.target.value as ChatAppId)}
              className="h-7 flex-1 rounded-[6px] border border-line bg-surface px-1.5 text-[13px]"
            >
              <option value="slack">Slack</option>
              <option value="teams">Teams</option>
            </select>
          </label>
          <ol className="flex flex-col gap-2.5">
            {guideSteps(language, settings.quickActions.enabled).map((step, index) => (
              <li key={index} className="flex gap-2" data-step={index + 1}>
                <span className="flex h-5 w-5 shrink-0 items-center justify-center rounded-full bg-accent-soft text-[11px] font-semibold text-accent">
                  {index + 1}
                </span>
                <div>
                  <div className="font-semibold">{step.title}</div>
                  <p className="leading-relaxed text-ink-2">
                    <GuideText text={step.body} />
                  </p>
                </div>
              </li>
            ))}
          </ol>
          <div className="flex flex-col gap-1.5">
            <div className="text-ink-2">{t("Điền nhanh vào ô chat", "入力欄にサンプルを入れる")}</div>
            <div className="flex flex-wrap gap-1.5">
              {samples(language).map(([label, text]) => (
                <button
                  key={label}
                  type="button"
                  // The message box keeps the focus.
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={() => onSample(text)}
                  className="rounded-full border border-line bg-surface px-2.5 py-1 text-[12px] hover:bg-hover"
                  data-sample=""
                >
                  {label}
                </button>
              ))}
            </div>
          </div>
          <p className="border-t border-line pt-2.5 leading-relaxed text-ink-3" data-guide-footer="">
            <GuideText text={guideFooter(language)} />
          </p>
        </div>
      )}
    </aside>
  );
}
