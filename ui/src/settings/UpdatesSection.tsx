// The settings section "updates": the version in use and, as the build allows, the automatic check,
// the offered update with its install, or the status row with the check button.
import type { ReactNode } from "react";
import { CircleArrowUp, Loader2, RefreshCw } from "lucide-react";
import { Button, Switch } from "../shell/components";
import { pickText } from "../shell/i18n";
import { notesIn } from "../shell/services/updates";
import { useStore } from "../shell/store";
import { InstallButton, offeredTitle, UpdateProgress, UpToDate, useSharedUpdate } from "../main/UpdateViews";
import { Extra, Group, Row, type RowSpec } from "./Layout";

export function updatesRows(language: string) {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  const check = t("Kiểm tra cập nhật", "アップデートの確認");
  return {
    store: {
      label: check,
      hint: t(
        "Microsoft Store tự cập nhật Tolvenmarch. Xem bản mới trong Microsoft Store > Thư viện.",
        "Tolvenmarch は Microsoft Store が自動で更新します。新しいバージョンは Microsoft Store の「ライブラリ」で確認できます。",
      ),
    },
    unconfigured: {
      label: check,
      hint: t(
        "Bản cài này không có nguồn cập nhật. Hãy cài bản do team phát hành.",
        "このインストール版には更新元がありません。チームが配布する版をインストールしてください。",
      ),
    },
    auto: {
      label: t("Tự kiểm tra cập nhật", "アップデートを自動で確認"),
      hint: t(
        "Sau khi mở app và mỗi 6 giờ. Chỉ cài khi bạn bấm cập nhật.",
        "起動後と6時間ごとに確認します。インストールはボタンを押したときだけです。",
      ),
    },
  } satisfies Record<string, RowSpec>;
}

export function UpdatesSection({ name }: { name: string }) {
  const { settings, updateSettings } = useStore();
  const language = settings.language;
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  const update = useSharedUpdate();
  const { status } = update;
  const rows = updatesRows(language);
  const group = (shownRows: RowSpec[], body: ReactNode) => (
    <Group
      title={t("Cập nhật", "アップデート")}
      sectionName={name}
      rows={shownRows}
      hint={status ? t(`Phiên bản đang dùng: ${status.current}`, `現在のバージョン: ${status.current}`) : undefined}
    >
      {body}
    </Group>
  );

  if (status?.store)
    return group([rows.store], <Row {...rows.store}><span className="text-ink-2">{t("Qua Microsoft Store", "Microsoft Store で更新")}</span></Row>);
  if (status && !status.configured) {
    // An address is set, but this copy takes no updates: the program says why.
    const row: RowSpec = status.error
      ? {
          label: rows.unconfigured.label,
          hint: t(
            `Bản cài này không tự cập nhật được (${status.error}). Hãy cài bản do team phát hành.`,
            `このインストール版は自分で更新できません（${status.error}）。チームが配布する版をインストールしてください。`,
          ),
        }
      : rows.unconfigured;
    return group([row], <Row {...row}><span className="text-ink-2">{t("Không có", "なし")}</span></Row>);
  }

  const offered = status?.available ?? null;
  // An install that failed with nothing offered any more (a new version that could not be started,
  // whose old version runs again) says so under the status row, in place of the check's error.
  const installFailed = update.phase.phase === "error";
  const statusRow: RowSpec = {
    label: t("Trạng thái", "状態"),
    hint:
      status?.error && !installFailed
        ? t(`Lần kiểm tra trước bị lỗi: ${status.error}`, `前回の確認でエラー: ${status.error}`)
        : undefined,
  };
  return group(
    [rows.auto],
    <>
      <Row {...rows.auto}>
        <Switch
          checked={settings.autoUpdateCheck !== false}
          onChange={(on) => void updateSettings({ autoUpdateCheck: on })}
          label={rows.auto.label}
        />
      </Row>
      <Extra>
        {offered ? (
          <div className="flex flex-col gap-2 px-4 py-3" data-update-offer="">
            <div className="flex items-center gap-2 font-semibold">
              <CircleArrowUp size={16} className="text-accent" aria-hidden="true" />
              {offeredTitle(t, offered.version)}
            </div>
            {offered.notes !== "" && <p className="whitespace-pre-line text-[12.5px] text-ink-2">{notesIn(offered.notes, language)}</p>}
            <div>
              <InstallButton update={update} />
            </div>
            <UpdateProgress phase={update.phase} />
          </div>
        ) : (
          <>
            <Row {...statusRow}>
              {status !== null && status.checkedAt !== null && status.error === null && <UpToDate checkedAt={status.checkedAt} />}
              <Button size="sm" disabled={update.checking} onClick={update.check}>
                {update.checking ? (
                  <>
                    <Loader2 size={13} className="animate-spin" aria-hidden="true" />
                    {t("Đang kiểm tra…", "確認中…")}
                  </>
                ) : (
                  <>
                    <RefreshCw size={13} aria-hidden="true" />
                    {t("Kiểm tra ngay", "今すぐ確認")}
                  </>
                )}
              </Button>
            </Row>
            {installFailed && (
              <div className="px-4 pb-3">
                <UpdateProgress phase={update.phase} />
              </div>
            )}
          </>
        )}
      </Extra>
    </>,
  );
}
