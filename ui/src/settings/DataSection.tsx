// The data section: how long the history is kept, its backup, restore and wipe (the last two behind a
// confirmation, one open at a time), and the privacy and support pages.
import { useState } from "react";
import { Button, inputClass } from "../shell/components";
import { byPlatform, inDesktopApp, invoke } from "../shell/desktop";
import { pickText } from "../shell/i18n";
import { useStore, useT } from "../shell/store";
import { useIsPackaged } from "../shell/services/accounts";
import { Group, Row, type RowSpec } from "./Layout";
import { UsageStatsSection } from "./UsageStatsSection";

export type DataPlace = "store" | "desktop" | "prototype";

/** Where the hint of the data group says the history is. */
export function dataHint(language: string, place: DataPlace): string {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  if (place === "prototype") return t("Toàn bộ lịch sử dịch nằm trên máy này.", "翻訳履歴はすべてこのPCにあります。");
  if (place === "store") {
    return t(
      "Lịch sử dịch và glossary (thuật ngữ, người) nằm trên máy này, trong thư mục dữ liệu của app.",
      "翻訳履歴と用語集（用語・人物）はこのPCのアプリのデータフォルダーにあります。",
    );
  }
  const file = byPlatform("%LOCALAPPDATA%\\com.tolvenmarch.desktop\\history.db", "~/.local/share/com.tolvenmarch.desktop/history.db");
  return t(
    `Lịch sử dịch và glossary (thuật ngữ, người) nằm trên máy này, trong ${file}.`,
    `翻訳履歴と用語集（用語・人物）はこのPCの ${file} にあります。`,
  );
}

export function dataRows(language: string): { data: RowSpec[]; privacy: RowSpec[] } {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  return {
    data: [
      {
        label: t("Giữ lịch sử", "履歴の保存期間"),
        hint: t(
          "Tin đã dịch và kết quả kiểm tra câu cũ hơn thời hạn này được tự xóa. App dùng các tin gần đây làm ngữ cảnh khi dịch.",
          "期間より古い翻訳済みメッセージと文章チェックの結果は自動で削除されます。最近のやり取りは翻訳の文脈に使われます。",
        ),
      },
      {
        label: t("Sao lưu", "バックアップ"),
        hint: t(
          "Một file .db chứa toàn bộ lịch sử dịch, kết quả kiểm tra câu và glossary cá nhân (thuật ngữ, người).",
          "翻訳履歴、文章チェックの結果、個人用語集（用語・人物）をすべて含む .db ファイルです。",
        ),
      },
      {
        label: t("Khôi phục", "復元"),
        hint: t("Thay toàn bộ dữ liệu hiện tại bằng một bản sao lưu.", "現在のデータをすべてバックアップの内容に置き換えます。"),
      },
      {
        label: t("Xóa toàn bộ dữ liệu", "すべてのデータを削除"),
        hint: t(
          "Xóa lịch sử dịch, kết quả kiểm tra câu và glossary cá nhân (thuật ngữ, người). Cài đặt được giữ lại. Không thể hoàn tác.",
          "翻訳履歴、文章チェックの結果、個人用語集（用語・人物）を削除します。設定は残ります。元に戻せません。",
        ),
      },
    ],
    privacy: [
      {
        label: t("Chính sách quyền riêng tư", "プライバシーポリシー"),
        hint: t(
          "Câu bạn dịch được gửi tới AI bạn chọn, bằng tài khoản của bạn; Tolvenmarch không giữ bản nào ngoài máy này.",
          "翻訳する文は、あなたのアカウントで選んだ AI に送られます。Tolvenmarch がこのPC以外に保存することはありません。",
        ),
      },
      {
        label: t("Báo cáo nội dung không phù hợp", "不適切な内容を報告"),
        hint: t(
          "Bản dịch hoặc gợi ý do AI tạo ra có nội dung xúc phạm, sai lệch nguy hiểm? Gửi cho nhà phát triển.",
          "AI が作った翻訳や提案に不快な内容や危険な誤りがあれば、開発者にお知らせください。",
        ),
      },
    ],
  };
}

/** "tolvenmarch-YYYY-MM-DD.db" for the prototype's backup notice (the local date). */
export function prototypeBackupName(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `tolvenmarch-${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}.db`;
}

function errorText(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
}

type Pending = "none" | "restore" | "wipe";

export function DataSection({ name }: { name: string }) {
  const t = useT();
  const { settings, updateSettings, showToast } = useStore();
  const packaged = useIsPackaged();
  const [pending, setPending] = useState<Pending>("none");
  const rows = dataRows(settings.language);
  const place: DataPlace = !inDesktopApp ? "prototype" : packaged ? "store" : "desktop";
  const [retention, backup, restore, wipe] = rows.data;
  const [privacy, support] = rows.privacy;

  const onBackup = () => {
    if (!inDesktopApp) {
      const file = prototypeBackupName(new Date());
      showToast(t(`Mô phỏng: lưu file ${file}`, `シミュレーション: ${file} を保存`));
      return;
    }
    invoke<string | null>("data_backup").then(
      (path) => {
        if (path) showToast(t(`Đã sao lưu vào ${path}`, `${path} にバックアップしました`));
      },
      (error) => showToast(`${t("Không sao lưu được", "バックアップできません")}: ${errorText(error)}`),
    );
  };
  const onRestore = () => {
    setPending("none");
    if (!inDesktopApp) {
      showToast(t("Mô phỏng: đã khôi phục từ bản sao lưu", "シミュレーション: バックアップから復元しました"));
      return;
    }
    invoke<boolean>("data_restore").then(
      (restored) => {
        if (restored === true) showToast(t("Đã khôi phục dữ liệu", "データを復元しました"));
      },
      (error) => showToast(`${t("Không khôi phục được", "復元できません")}: ${errorText(error)}`),
    );
  };
  const onWipe = () => {
    setPending("none");
    if (!inDesktopApp) {
      showToast(t("Mô phỏng: đã xóa dữ liệu (prototype không xóa thật)", "シミュレーション: データを削除しました（実際には削除しません）"));
      return;
    }
    invoke("data_wipe").then(
      () => showToast(t("Đã xóa toàn bộ dữ liệu", "すべてのデータを削除しました")),
      (error) => showToast(`${t("Không xóa được", "削除できません")}: ${errorText(error)}`),
    );
  };
  const openPage = (page: "privacy" | "support") => {
    if (!inDesktopApp) return;
    invoke("open_help_page", { page }).catch((error) =>
      showToast(`${t("Không mở được trình duyệt", "ブラウザを開けません")}: ${errorText(error)}`),
    );
  };
  const cancel = (
    <Button size="sm" onClick={() => setPending("none")}>
      {t("Hủy", "キャンセル")}
    </Button>
  );

  return (
    <>
      <Group title={t("Dữ liệu", "データ")} sectionName={name} rows={rows.data} hint={dataHint(settings.language, place)}>
        <Row {...retention}>
          <select
            aria-label={retention.label}
            className={inputClass}
            value={String(settings.retentionMonths)}
            onChange={(event) => updateSettings({ retentionMonths: Number(event.target.value) })}
          >
            <option value="0">{t("Luôn giữ", "無期限")}</option>
            <option value="3">{t("3 tháng", "3か月")}</option>
            <option value="6">{t("6 tháng", "6か月")}</option>
            <option value="12">{t("1 năm", "1年")}</option>
          </select>
        </Row>
        <Row {...backup}>
          <Button size="sm" onClick={onBackup}>
            {t("Sao lưu...", "バックアップ…")}
          </Button>
        </Row>
        <Row {...restore}>
          {pending === "restore" ? (
            <div className="flex gap-2">
              {cancel}
              <Button size="sm" variant="primary" onClick={onRestore}>
                {t("Chọn file và thay dữ liệu", "ファイルを選んで置き換える")}
              </Button>
            </div>
          ) : (
            <Button size="sm" onClick={() => setPending("restore")}>
              {t("Khôi phục...", "復元…")}
            </Button>
          )}
        </Row>
        <Row {...wipe}>
          {pending === "wipe" ? (
            <div className="flex gap-2">
              {cancel}
              <Button size="sm" variant="danger" onClick={onWipe}>
                {t("Xác nhận xóa", "削除する")}
              </Button>
            </div>
          ) : (
            <Button size="sm" className="text-warn" onClick={() => setPending("wipe")}>
              {t("Xóa dữ liệu...", "データを削除…")}
            </Button>
          )}
        </Row>
      </Group>
      <UsageStatsSection
        sectionName={name}
        language={settings.language}
        telemetry={settings.telemetry}
        onChange={(telemetry) => void updateSettings({ telemetry })}
      />
      <Group title={t("Quyền riêng tư và hỗ trợ", "プライバシーとサポート")} sectionName={name} rows={rows.privacy}>
        <Row {...privacy}>
          <Button size="sm" onClick={() => openPage("privacy")}>
            {t("Xem", "表示")}
          </Button>
        </Row>
        <Row {...support}>
          <Button size="sm" onClick={() => openPage("support")}>
            {t("Báo cáo...", "報告…")}
          </Button>
        </Row>
      </Group>
    </>
  );
}
