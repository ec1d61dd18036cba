// The update views: the progress line, the main window's banner, the up-to-date line and the popup's
// strip. The main window holds one `useUpdate` and hands it to the banner and the settings section
// through UpdateContext, so an install started in one shows in the other.
import { createContext, useContext, useState } from "react";
import { CircleArrowUp, CircleCheck, Loader2, X } from "lucide-react";
import { Button } from "../shell/components";
import { classNames, invoke, inDesktopApp } from "../shell/desktop";
import { useStore, useT } from "../shell/store";
import { notesIn, useUpdate, type UpdateApi } from "../shell/services/updates";
import { bannerShown, busy, formatBytes, progressPercent, type InstallPhase } from "../shell/updateRecords";

export const UpdateContext = createContext<UpdateApi | null>(null);

export function useSharedUpdate(): UpdateApi {
  const update = useContext(UpdateContext);
  if (!update) throw new Error("useSharedUpdate must be used inside UpdateContext");
  return update;
}

export function offeredTitle(t: (vi: string, ja: string) => string, version: string): string {
  return t(`Có phiên bản mới ${version}`, `新しいバージョン ${version} があります`);
}

/** The caption under the bar; null while idle or failed. */
export function progressCaption(phase: InstallPhase, t: (vi: string, ja: string) => string): string | null {
  if (phase.phase === "installing") return t("Đang cài, app sẽ tự mở lại…", "インストール中です。アプリは自動で再起動します…");
  if (phase.phase !== "downloading") return null;
  const word = t("Đang tải", "ダウンロード中");
  if (phase.total === null) return `${word}…`;
  return `${word} ${formatBytes(phase.downloaded)} / ${formatBytes(phase.total)}`;
}

export function UpdateProgress({ phase }: { phase: InstallPhase }) {
  const t = useT();
  if (phase.phase === "idle") return null;
  if (phase.phase === "error")
    return (
      <p role="alert" className="text-[12.5px] text-bad" data-update-error="">
        {t("Không cập nhật được", "アップデートできません")}: {phase.message}
      </p>
    );
  const percent = progressPercent(phase);
  return (
    <div className="flex flex-col gap-1" data-update-progress="">
      <div className="h-1.5 w-full overflow-hidden rounded-full bg-line">
        {percent === null ? (
          <div className="h-full w-1/3 animate-pulse rounded-full bg-accent" data-pulse="" />
        ) : (
          <div className="h-full rounded-full bg-accent" style={{ width: `${percent}%` }} />
        )}
      </div>
      <span className="text-[12px] text-ink-2">{progressCaption(phase, t)}</span>
    </div>
  );
}

export function InstallButton({ update }: { update: UpdateApi }) {
  const t = useT();
  const working = busy(update.phase);
  return (
    <Button size="sm" variant="primary" disabled={working} onClick={update.installNow}>
      {working && <Loader2 size={13} className="animate-spin" aria-hidden="true" />}
      {t("Cập nhật và khởi động lại", "アップデートして再起動")}
    </Button>
  );
}

/** Above every tab but settings; `dismissed` lives in the main window while the banner is mounted. */
export function UpdateBanner() {
  const t = useT();
  const { settings } = useStore();
  const update = useSharedUpdate();
  const [dismissed, setDismissed] = useState<string | null>(null);
  if (!bannerShown(update.status, dismissed, false)) return null;
  const offered = update.status!.available!;
  const working = busy(update.phase);
  const firstLine = notesIn(offered.notes, settings.language).split("\n")[0];
  return (
    <div className="flex items-center gap-3 border-b border-line bg-accent-soft px-4 py-2" data-update-banner="">
      <CircleArrowUp size={18} className="shrink-0 text-accent" aria-hidden="true" />
      <div className="min-w-0 flex-1">
        <div className="font-semibold">{offeredTitle(t, offered.version)}</div>
        {update.phase.phase !== "idle" ? (
          <UpdateProgress phase={update.phase} />
        ) : (
          firstLine !== "" && <div className="truncate text-[12.5px] text-ink-2">{firstLine}</div>
        )}
      </div>
      <InstallButton update={update} />
      {!working && (
        <button
          type="button"
          aria-label={t("Để sau", "後で")}
          title={t("Để sau", "後で")}
          onClick={() => setDismissed(offered.version)}
          className="rounded p-1 text-ink-3 hover:bg-hover"
        >
          <X size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

function clock(ms: number, language: string): string {
  return new Date(ms).toLocaleTimeString(language === "ja" ? "ja-JP" : "vi-VN", { hour: "2-digit", minute: "2-digit" });
}

export function UpToDate({ checkedAt }: { checkedAt: number | null }) {
  const t = useT();
  const { settings } = useStore();
  return (
    <span className="flex items-center gap-1 text-[12.5px] text-good" data-up-to-date="">
      <CircleCheck size={14} aria-hidden="true" />
      {t("Đang dùng bản mới nhất", "最新バージョンです")}
      {checkedAt !== null &&
        (settings.language === "ja" ? `（${clock(checkedAt, "ja")} に確認）` : ` (kiểm tra lúc ${clock(checkedAt, "vi")})`)}
    </span>
  );
}

/** Under a finished answer of the popup window: the offered version and a way to the main window. */
export function UpdateStrip() {
  const t = useT();
  const { status } = useUpdate();
  if (!status?.available) return null;
  return (
    <div className={classNames("mt-2 flex items-center gap-2 text-[12px] text-ink-2")} data-update-strip="">
      <CircleArrowUp size={13} className="text-accent" aria-hidden="true" />
      <span className="flex-1">{offeredTitle(t, status.available.version)}</span>
      <button
        type="button"
        className="text-accent underline-offset-2 hover:underline"
        onClick={() => {
          if (inDesktopApp) invoke("show_main_window").catch(() => {});
        }}
      >
        {t("Cập nhật", "アップデート")}
      </button>
    </div>
  );
}
