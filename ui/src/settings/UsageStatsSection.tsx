// The usage-statistics part of the data settings: the switch of the setting `telemetry` and this
// installation's install id, which the user quotes to have the sent numbers deleted.
import { useEffect, useState } from "react";
import { Switch } from "../shell/components";
import { platformName } from "../shell/desktop";
import { pickText } from "../shell/i18n";
import { loadInstallId } from "../shell/services/accounts";
import { Group, Row, type RowSpec } from "./Layout";

export function usageStatsRows(language: string, platform: string): RowSpec[] {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  return [
    {
      label: t("Gửi thống kê sử dụng", "利用統計を送信"),
      hint: t(
        "Số lần dịch và số phút dùng mỗi ngày, tốc độ của AI, loại lỗi kèm mã lỗi đã lược bỏ thông tin cá nhân, phiên bản app và " +
          platform +
          ".",
        "1日の翻訳回数と利用時間（分）、AIの速度、個人情報を除いたエラーの種類とコード、アプリと " + platform + " のバージョン。",
      ),
    },
    {
      label: t("Mã cài đặt", "インストールID"),
      hint: t(
        "Mã ngẫu nhiên gắn với thống kê của máy này. Gửi mã này nếu bạn muốn xóa dữ liệu đã gửi.",
        "このPCの統計に付く無作為のIDです。送信済みのデータの削除を希望する場合は、このIDをお知らせください。",
      ),
    },
  ];
}

export function UsageStatsSection({
  sectionName,
  language,
  telemetry,
  onChange,
  loadId = loadInstallId,
}: {
  sectionName: string;
  language: string;
  /** The setting `telemetry`. */
  telemetry: boolean;
  onChange: (telemetry: boolean) => void;
  /** Asks the program for the install id once; null when none is known. */
  loadId?: () => Promise<string | null>;
}) {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  const rows = usageStatsRows(language, platformName);
  const [installId, setInstallId] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    loadId()
      .then((id) => {
        if (live) setInstallId(typeof id === "string" && id !== "" ? id : null);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [loadId]);
  return (
    <Group
      title={t("Thống kê sử dụng", "利用統計")}
      sectionName={sectionName}
      rows={rows}
      hint={t(
        "Giúp tìm và sửa lỗi trên máy người dùng. Không bao giờ gửi nội dung bạn dịch, clipboard, tên cửa sổ hay tài khoản AI. Khi bạn đăng nhập Tolvenmarch, thống kê và báo cáo lỗi gắn với tài khoản đó để hỗ trợ bạn; chưa đăng nhập thì ẩn danh.",
        "ユーザーのPCで起きた問題の発見と修正に役立てます。翻訳した内容、クリップボード、ウィンドウ名、AIアカウントは送信しません。Tolvenmarch にログインしている間は、サポートのため統計とエラー報告がそのアカウントに結び付きます。ログインしていなければ匿名です。",
      )}
    >
      <Row {...rows[0]}>
        <Switch checked={telemetry} onChange={onChange} label={rows[0].label} />
      </Row>
      <Row {...rows[1]}>
        <span className="select-all font-mono text-[12px]" data-install-id="">
          {installId ?? "-"}
        </span>
      </Row>
    </Group>
  );
}
