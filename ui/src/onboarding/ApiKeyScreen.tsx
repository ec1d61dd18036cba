// The API-key screen of the first-run guide: a provider's key, saved and proved with a test translation.
import { useCallback, useEffect, useRef, useState } from "react";
import { API_KEY_PROVIDERS, PROVIDER_INFO, type ApiKeyProvider } from "../generated/providers";
import { KeyField } from "../accounts/KeyField";
import { ProviderBadge } from "../shell/AiSwitcher";
import { Button } from "../shell/components";
import { classNames } from "../shell/desktop";
import { useStore, useT } from "../shell/store";
import { KEY_PAGES, errorKindLabel, providerShortLabel } from "../shell/services/ai";
import { aiKeySet, aiKeysStatus, aiTest, openKeyPage } from "./calls";
import { asTestResult, rejectedTest, testSeconds, type TestResult } from "./guide";
import { ScreenHeader } from "./ScreenHeader";

export function ApiKeyScreen({ onReady }: { onReady: (ready: boolean) => void }) {
  const t = useT();
  const [provider, setProvider] = useState<ApiKeyProvider>("anthropic");
  return (
    <>
      <ScreenHeader
        title={t("Dùng API key của bạn", "ご自身の APIキーを使う")}
        detail={t(
          "Không giới hạn lượt. Tiền tính theo lượng dùng, trả trực tiếp cho hãng AI. Key được lưu an toàn trên máy này.",
          "回数の制限はありません。利用量に応じて、AIの提供元に直接お支払いいただきます。キーはこのPCに安全に保存されます。",
        )}
      />
      <div role="tablist" aria-label={t("AI dùng API key", "APIキーで使うAI")} className="mb-4 flex gap-2">
        {API_KEY_PROVIDERS.map((entry) => (
          <button
            key={entry}
            type="button"
            role="tab"
            aria-selected={entry === provider}
            onClick={() => {
              onReady(false);
              setProvider(entry);
            }}
            className={classNames("flex items-center gap-2 rounded-md border px-3 py-1.5", entry === provider ? "border-accent bg-accent-soft" : "border-line")}
          >
            <ProviderBadge provider={entry} />
            {PROVIDER_INFO[entry].shortName}
          </button>
        ))}
      </div>
      <p className="mb-4 text-ink-3">
        {t(
          "Phụ đề cuộc họp với API key cần thêm key Soniox, nhập trong Cài đặt > Phụ đề cuộc họp.",
          "APIキーで会議字幕を使うには Soniox のキーも必要です。［設定］>［会議字幕］で入力してください。",
        )}
      </p>
      <KeyPanel key={provider} provider={provider} onReady={onReady} />
    </>
  );
}

type KeyTest = { kind: "none" } | { kind: "running" } | { kind: "done"; result: TestResult };

export function KeyPanel({ provider, onReady }: { provider: ApiKeyProvider; onReady: (ready: boolean) => void }) {
  const t = useT();
  const { settings, updateSettings, showToast } = useStore();
  const language = settings.language;
  const short = providerShortLabel(provider);
  const [saved, setSaved] = useState(false);
  const [typed, setTyped] = useState("");
  const [test, setTest] = useState<KeyTest>({ kind: "none" });

  // A test that answers after its tab was left must not enable "continue" for another tab.
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const runTest = useCallback(async () => {
    setTest({ kind: "running" });
    const result = await aiTest(provider, PROVIDER_INFO[provider].defaultModel).then(asTestResult, rejectedTest);
    if (!shown.current) return;
    setTest({ kind: "done", result });
    if (result.ok) updateSettings({ aiProvider: provider });
    onReady(result.ok);
  }, [provider, updateSettings, onReady]);

  useEffect(() => {
    let gone = false;
    void aiKeysStatus().then((status) => {
      if (gone || status[provider] !== true) return;
      setSaved(true);
      void runTest();
    });
    return () => {
      gone = true;
    };
    // Asked once when the panel is shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [provider]);

  const submit = async () => {
    const key = typed.trim();
    if (key === "") return;
    try {
      await aiKeySet(provider, key);
    } catch (error) {
      showToast(`${t("Không lưu được key", "キーを保存できません")}: ${String(error)}`);
      return;
    }
    setSaved(true);
    setTyped("");
    await runTest();
  };

  const running = test.kind === "running";
  return (
    <div className="rounded-lg border border-line bg-surface p-4" data-testid="key-panel">
      <form
        className="flex gap-2"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <KeyField
          short={short}
          saved={saved}
          hint={t(`Dán API key ${short} (${KEY_PAGES[provider].placeholder})`, `${short} の APIキーを貼り付け（${KEY_PAGES[provider].placeholder}）`)}
          value={typed}
          onChange={setTyped}
        />
        <Button type="submit" variant="accent" disabled={typed.trim() === "" || running}>
          {t("Lưu và dịch thử", "保存してテスト翻訳")}
        </Button>
      </form>
      <div className="mt-3 flex items-center gap-3">
        <button
          type="button"
          className="text-accent underline"
          onClick={() =>
            openKeyPage(provider).catch((error) => showToast(`${t("Không mở được trình duyệt", "ブラウザを開けません")}: ${String(error)}`))
          }
        >
          {t(`Tạo API key ${short}`, `${short} の APIキーを作成`)}
        </button>
        <span className="flex-1" />
        <KeyTestLine test={test} language={language} onRetry={() => void runTest()} />
      </div>
      {provider === "gemini" && (
        <p className="mt-3 text-warn">
          {t(
            "Gói miễn phí có thể dùng nội dung để huấn luyện AI, không dùng cho tin nhắn của khách.",
            "無料枠では内容がAIの学習に使われる場合があります。業務のメッセージには使わないでください。",
          )}
        </p>
      )}
    </div>
  );
}

function KeyTestLine({ test, language, onRetry }: { test: KeyTest; language: string; onRetry: () => void }) {
  const t = useT();
  if (test.kind === "none") return null;
  if (test.kind === "running") return <span className="text-ink-2" data-testid="key-test">{t("Đang dịch thử…", "テスト翻訳中…")}</span>;
  const { result } = test;
  if (result.ok) {
    const s = testSeconds(result, language);
    return (
      <span className="text-good" data-testid="key-test">
        {t(`Dịch thử thành công, chữ đầu tiên sau ${s} giây`, `テスト翻訳に成功しました（最初の文字まで ${s} 秒）`)}
      </span>
    );
  }
  return (
    <span className="text-bad" data-testid="key-test">
      <span title={result.error ?? undefined}>{errorKindLabel(result.errorKind ?? "", language)}</span>{" "}
      <button type="button" className="underline" onClick={onRetry}>
        {t("Thử lại", "再試行")}
      </button>
    </span>
  );
}
