// The general settings: language, display and system, and the way back to the first-run guide.
import { useState } from "react";
import { X } from "lucide-react";
import { Button, Segmented, Switch, inputClass } from "../shell/components";
import { byPlatform, inDesktopApp, platformName } from "../shell/desktop";
import { pickText } from "../shell/i18n";
import { useStore, useT } from "../shell/store";
import { useIsPackaged } from "../shell/services/accounts";
import type { Settings } from "../shell/settings";
import { Group, Row, type RowSpec } from "./Layout";

export function generalRows(
  language: string,
  packaged: boolean,
  os: string = platformName,
): { language: RowSpec[]; system: RowSpec[]; help: RowSpec[] } {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  return {
    language: [
      {
        label: t("Ngôn ngữ của bạn", "あなたの言語"),
        hint: t(
          "Ngôn ngữ của app. Bạn đọc tin của bên kia và viết trả lời bằng ngôn ngữ này.",
          "アプリの表示言語です。相手のメッセージをこの言語で読み、この言語で返信を書きます。",
        ),
      },
    ],
    system: [
      { label: t("Chủ đề", "テーマ") },
      {
        label: t(`Khởi động cùng ${os}`, `${os} 起動時に開始`),
        hint: packaged
          ? t("Cũng bật tắt được trong Cài đặt Windows > Ứng dụng > Khởi động.", "Windows の［設定］>［アプリ］>［スタートアップ］でも切り替えられます。")
          : undefined,
      },
      {
        label: t("Ứng dụng bị chặn", "除外するアプリ"),
        hint: t("Phím tắt và thanh thao tác không hoạt động trong các ứng dụng này.", "これらのアプリではショートカットとツールバーが動作しません。"),
      },
    ],
    help: [
      {
        label: t("Hướng dẫn ban đầu", "初期設定ガイド"),
        hint: t(
          "Làm lại các bước đầu: kết nối AI, thử dịch và chọn nơi thanh thao tác hiện.",
          "AIへの接続、翻訳のお試し、ツールバーを表示するアプリの選択をもう一度行います。",
        ),
      },
    ],
  };
}

/** The blocked list after adding a typed name: trimmed, not blank, not already there (exact). */
export function addBlocked(list: string[], typed: string): string[] {
  const name = typed.trim();
  return name === "" || list.includes(name) ? list : [...list, name];
}

export function GeneralSection({ name }: { name: string }) {
  const t = useT();
  const { settings, updateSettings, setScreen } = useStore();
  const packaged = useIsPackaged();
  const rows = generalRows(settings.language, packaged);
  const [typed, setTyped] = useState("");
  const blocked: string[] = settings.blockedApps ?? [];
  const example = byPlatform("Bitwarden.exe", "bitwarden");
  return (
    <>
      <Group title={t("Ngôn ngữ", "言語")} sectionName={name} rows={rows.language}>
        <Row {...rows.language[0]}>
          <Segmented<"vi" | "ja">
            label={rows.language[0].label}
            value={settings.language === "ja" ? "ja" : "vi"}
            onChange={(language) => updateSettings({ language })}
            options={[
              { value: "vi", label: "Tiếng Việt" },
              { value: "ja", label: "日本語" },
            ]}
          />
        </Row>
      </Group>
      <Group title={t("Giao diện và hệ thống", "表示とシステム")} sectionName={name} rows={rows.system}>
        <Row {...rows.system[0]}>
          <select
            aria-label={rows.system[0].label}
            className={inputClass}
            value={settings.theme}
            onChange={(event) => updateSettings({ theme: event.target.value } as Partial<Settings>)}
          >
            <option value="system">{t("Theo hệ thống", "システムに合わせる")}</option>
            <option value="light">{t("Sáng", "ライト")}</option>
            <option value="dark">{t("Tối", "ダーク")}</option>
          </select>
        </Row>
        <Row {...rows.system[1]}>
          <Switch checked={settings.autostart === true} onChange={(autostart) => updateSettings({ autostart })} label={rows.system[1].label} />
        </Row>
        <Row {...rows.system[2]}>
          <div className="flex max-w-[320px] flex-col items-end gap-2">
            <div className="flex flex-wrap justify-end gap-1">
              {blocked.map((entry) => (
                <span key={entry} className="inline-flex items-center gap-1 rounded-full bg-subtle px-2 py-0.5">
                  {entry}
                  <button
                    type="button"
                    aria-label={t(`Bỏ chặn ${entry}`, `${entry} の除外を解除`)}
                    onClick={() => updateSettings({ blockedApps: blocked.filter((other) => other !== entry) })}
                  >
                    <X size={12} aria-hidden />
                  </button>
                </span>
              ))}
            </div>
            <form
              className="flex gap-2"
              onSubmit={(event) => {
                event.preventDefault();
                const next = addBlocked(blocked, typed);
                if (next !== blocked) updateSettings({ blockedApps: next });
                setTyped("");
              }}
            >
              <input
                className={inputClass}
                aria-label={rows.system[2].label}
                placeholder={t(`vd: ${example}`, `例: ${example}`)}
                value={typed}
                onChange={(event) => setTyped(event.target.value)}
              />
              <Button type="submit" size="sm" disabled={typed.trim() === ""}>
                {t("Thêm", "追加")}
              </Button>
            </form>
          </div>
        </Row>
      </Group>
      <Group title={t("Trợ giúp", "ヘルプ")} sectionName={name} rows={rows.help}>
        <Row {...rows.help[0]}>
          <Button onClick={() => (inDesktopApp ? updateSettings({ onboarded: false }) : setScreen("onboarding"))}>
            {t("Xem lại", "もう一度見る")}
          </Button>
        </Row>
      </Group>
    </>
  );
}
