// What the subtitles bar shows when its view failed to draw: a message with a way to reload the page
// and a way to close the bar. The bar lets clicks through its text area to the application below,
// so while this shows the bar asks for every click, and its buttons take them.
import { useEffect } from "react";
import { RotateCw, X } from "lucide-react";
import { subtitlesWindow } from "../shell/services/meetings";
import { useT } from "../shell/store";
import { stopMeetingWithin } from "./closing";

export default function SubtitlesError({ reset }: { reset: () => void }) {
  const t = useT();
  useEffect(() => {
    subtitlesWindow.interactive(true).catch(() => {});
  }, []);
  // As the bar's own close button: the meeting stops and the bar hides. The view is drawn afresh for
  // the next meeting, which asks the program for its state anew.
  const close = () => {
    void (async () => {
      await stopMeetingWithin();
      reset();
      subtitlesWindow.hide().catch(() => {});
    })();
  };
  return (
    <div
      role="alert"
      className="flex h-full flex-col items-center justify-center gap-3 rounded-[8px] bg-[#16171b] p-4 text-center text-[13px] text-white"
      data-window-error=""
    >
      <p>{t("Thanh phụ đề gặp lỗi khi hiển thị.", "字幕バーの表示中にエラーが発生しました。")}</p>
      <div className="flex gap-2">
        <button
          type="button"
          className="inline-flex items-center gap-1.5 rounded-md bg-white/15 px-3 py-1.5 hover:bg-white/25"
          onClick={() => window.location.reload()}
        >
          <RotateCw size={14} aria-hidden />
          {t("Tải lại", "再読み込み")}
        </button>
        <button
          type="button"
          className="inline-flex items-center gap-1.5 rounded-md bg-white/15 px-3 py-1.5 hover:bg-white/25"
          onClick={close}
        >
          <X size={14} aria-hidden />
          {t("Tắt phụ đề", "字幕を閉じる")}
        </button>
      </div>
    </div>
  );
}
