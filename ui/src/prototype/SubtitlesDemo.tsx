// The prototype's video meeting: a dark stage with four participants and the subtitles bar running on
// the mock meeting, centred near the stage's bottom as the real bar sits above a meeting window.
import { useEffect, useState } from "react";
import SubtitlesWindow from "../subtitles/SubtitlesWindow";
import { Button } from "../shell/components";
import { meetingStart, onMeetingEvent } from "../shell/services/meetings";
import { useLanguage, useStore, useT } from "../shell/store";
import { mockMeetings, setMockUserLanguage } from "./mockMeetings";

const STAGE_WIDTH = 980;
const STAGE_HEIGHT = 600;
const BAR_ABOVE_BOTTOM = 84;
const PARTICIPANTS = ["Tanaka", "Suzuki", "Minh", "Lan"];

export default function SubtitlesDemo() {
  const language = useLanguage();
  const t = useT();
  const [running, setRunning] = useState(() => mockMeetings().status.running);

  const { settings, updateSettings } = useStore();

  useEffect(() => setMockUserLanguage(language === "ja" ? "ja" : "vi"), [language]);
  // A meeting runs only with meeting subtitles on, and the bar's record button opens their tab.
  useEffect(() => {
    if (settings.meetingSubtitles !== true) updateSettings({ meetingSubtitles: true });
  }, [settings.meetingSubtitles, updateSettings]);
  useEffect(
    () =>
      onMeetingEvent((event) => {
        if (event.type === "state") setRunning(event.state.running);
      }),
    [],
  );

  return (
    <div className="flex h-full justify-center overflow-auto" style={{ paddingTop: 24 }}>
      <div
        data-meeting-stage=""
        className="relative shrink-0 overflow-hidden rounded-xl shadow-2xl"
        style={{ width: STAGE_WIDTH, height: STAGE_HEIGHT, background: "#1b1b1f" }}
      >
        <div className="grid h-full grid-cols-2 grid-rows-2 gap-2 p-2">
          {PARTICIPANTS.map((name) => (
            <div key={name} className="relative rounded-lg" style={{ background: "#2c2c33" }}>
              <span className="absolute bottom-2 left-2 rounded bg-black/40 px-1.5 py-0.5 text-[12px] text-white/85">
                {name}
              </span>
            </div>
          ))}
        </div>
        {!running && (
          <div className="absolute inset-0 flex items-center justify-center">
            <Button variant="primary" onClick={() => void meetingStart().catch(() => {})}>
              {t("Bắt đầu nghe", "聞き取りを開始")}
            </Button>
          </div>
        )}
        <div className="absolute left-1/2 -translate-x-1/2" style={{ bottom: BAR_ABOVE_BOTTOM }}>
          <SubtitlesWindow />
        </div>
      </div>
    </div>
  );
}
