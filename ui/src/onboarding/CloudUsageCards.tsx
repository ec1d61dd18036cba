// The cloud account's usage on the last screen of the first-run guide: translations left today and, when
// meetings are available, listening minutes, each with a bar.
import type { CloudAccount } from "../shell/services/cloud";
import { useStore, useT } from "../shell/store";
import { usageMeters } from "./guide";

function Meter({ title, line, percent, foot }: { title: string; line: string; percent: number; foot: string }) {
  return (
    <div className="flex-1 rounded-lg border border-line bg-surface p-3" data-testid="usage-card">
      <div className="font-semibold">{title}</div>
      <div className="text-ink-2">{line}</div>
      <div className="mt-2 h-1.5 overflow-hidden rounded bg-line">
        <div className="h-full bg-accent" style={{ width: `${percent}%` }} />
      </div>
      <div className="mt-1 text-[12px] text-ink-3">{foot}</div>
    </div>
  );
}

export function CloudUsageCards({ account, meetings }: { account: CloudAccount; meetings: boolean }) {
  const t = useT();
  const { settings } = useStore();
  const meters = usageMeters(account, meetings, settings.language);
  return (
    <div className="mt-6 flex gap-4">
      <Meter title={t("Dịch tin nhắn", "メッセージ翻訳")} {...meters.text} />
      {meters.listen && <Meter title={t("Phụ đề cuộc họp", "会議字幕")} {...meters.listen} />}
    </div>
  );
}
