// The first-run guide: choose a way of using AI, prove it with a test translation, then start.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { AlertCircle, Check, ChevronLeft, ChevronRight, Loader2 } from "lucide-react";
import { API_KEY_PROVIDERS, PROVIDER_INFO, type ApiKeyProvider } from "../generated/providers";
import { AccountCheck } from "../accounts/AccountCheck";
import { KeyField } from "../accounts/KeyField";
import { ProviderBadge } from "../shell/AiSwitcher";
import { AppLogo, Button, Combo, Segmented, Switch } from "../shell/components";
import { classNames, useSelectionTools } from "../shell/desktop";
import { useStore, useT } from "../shell/store";
import { TOOLS, accountStatus, telemetryOnboarding, useIsPackaged } from "../shell/services/accounts";
import { KEY_PAGES, choiceLabel, currentChoice, errorKindLabel, providerShortLabel } from "../shell/services/ai";
import { FREE_PLAN, cloudMe, cloudPlan, cloudLogin, cloudLoginCancel, type CloudAccount, type CloudPlan } from "../shell/services/cloud";
import type { Account, Lang } from "../generated/wire";
import { aiKeySet, aiKeysStatus, aiTest, meetingAvailable, openKeyPage } from "./calls";
import {
  asTestResult,
  backTarget,
  cloudSignInFailure,
  cloudTestFailure,
  formatNumber,
  monthlyLimitText,
  offersContinue,
  planFootnote,
  rejectedTest,
  testSeconds,
  usageMeters,
  type Screen,
  type TestResult,
} from "./guide";

export default function Onboarding({ onStart }: { onStart?: () => void } = {}) {
  const t = useT();
  const { settings, updateSettings } = useStore();
  const [screen, setScreenState] = useState<Screen>("choose");
  const [canContinue, setCanContinue] = useState(false);
  const [meetings, setMeetings] = useState(false);
  const [cloudAccount, setCloudAccount] = useState<CloudAccount | null>(null);

  useEffect(() => {
    telemetryOnboarding("connect");
    let gone = false;
    void meetingAvailable().then((available) => {
      if (!gone) setMeetings(available);
    });
    return () => {
      gone = true;
    };
  }, []);

  const setScreen = useCallback((next: Screen) => {
    setCanContinue(false);
    setScreenState(next);
  }, []);

  useEffect(() => {
    if (screen === "ready") telemetryOnboarding("ready", settings.aiProvider);
    // Sent once per arrival on the ready screen.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [screen]);

  const start = () => {
    telemetryOnboarding("done", settings.aiProvider);
    if (onStart) onStart();
    else updateSettings({ onboarded: true });
  };

  const back = backTarget(screen);
  return (
    <div className="flex h-full flex-col" data-testid="onboarding" data-screen={screen}>
      <div className="flex-1 overflow-y-auto">
        <div className={classNames("mx-auto max-w-[720px] px-6 py-8", screen === "ready" && "flex min-h-full flex-col justify-center")}>
          {screen === "choose" && (
            <ChooseScreen
              meetings={meetings}
              onPick={setScreen}
              onCloudReady={(account) => {
                setCloudAccount(account);
                updateSettings(meetings ? { aiProvider: "cloud", meetingSubtitles: true } : { aiProvider: "cloud" });
                setScreen("ready");
              }}
            />
          )}
          {screen === "apikey" && <ApiKeyScreen onReady={setCanContinue} />}
          {screen === "account" && <AccountScreen onPick={setScreen} />}
          {(screen === "claude" || screen === "codex") && <ToolScreen account={screen} onReady={setCanContinue} />}
          {screen === "ready" && <ReadyScreen meetings={meetings} cloudAccount={cloudAccount} />}
        </div>
      </div>
      <footer className="flex h-14 shrink-0 items-center gap-3 border-t border-line bg-surface px-6">
        {screen === "choose" && (
          <span className="text-ink-3">{t("Đổi cách dùng AI bất cứ lúc nào trong Cài đặt.", "AIの使い方はあとから設定でいつでも変更できます。")}</span>
        )}
        {screen === "ready" && (
          <>
            <span className="text-ink-3">{t("Tolvenmarch chạy dưới khay hệ thống.", "Tolvenmarch はタスクトレイで動いています。")}</span>
            <span className="flex-1" />
            <Button variant="accent" onClick={start}>
              {t("Bắt đầu dùng", "使い始める")}
            </Button>
          </>
        )}
        {back && (
          <Button variant="ghost" onClick={() => setScreen(back)}>
            <ChevronLeft size={16} aria-hidden />
            {t("Quay lại", "戻る")}
          </Button>
        )}
        {offersContinue(screen) && (
          <>
            <span className="flex-1" />
            <Button variant="accent" disabled={!canContinue} onClick={() => setScreen("ready")}>
              {t("Tiếp tục", "次へ")}
            </Button>
          </>
        )}
      </footer>
    </div>
  );
}

function ScreenHeader({ title, detail }: { title: string; detail: ReactNode }) {
  const { settings, updateSettings } = useStore();
  return (
    <header className="mb-6 flex items-start gap-4">
      <div className="flex-1">
        <h1 className="text-[20px] font-semibold">{title}</h1>
        <p className="mt-1 text-ink-2">{detail}</p>
      </div>
      <Segmented<Lang>
        label="Ngôn ngữ / 言語"
        value={settings.language === "ja" ? "ja" : "vi"}
        onChange={(language) => updateSettings({ language })}
        options={[
          { value: "vi", label: "Tiếng Việt" },
          { value: "ja", label: "日本語" },
        ]}
      />
    </header>
  );
}

function ChooseScreen({
  meetings,
  onPick,
  onCloudReady,
}: {
  meetings: boolean;
  onPick: (screen: Screen) => void;
  onCloudReady: (account: CloudAccount) => void;
}) {
  const t = useT();
  const { settings } = useStore();
  const bar = useSelectionTools();
  const keys = <Combo combo={settings.hotkeys.auto} />;
  const meetingPart = meetings ? t("; khi họp, bật phụ đề dịch", "。会議中は翻訳字幕をオンにできます") : "";
  const title = meetings
    ? t("Dịch Nhật - Việt ngay trong ô chat và cuộc họp", "チャットと会議で、そのまま日越翻訳")
    : t("Dịch Nhật - Việt ngay trong ô chat", "チャット欄で、そのまま日越翻訳");
  const detail = bar ? (
    t(
      `Bôi đen tin nhắn trong Teams hoặc Slack rồi bấm Dịch${meetingPart}. Chọn cách dùng AI để bắt đầu.`,
      `Teams や Slack でメッセージを選択して「翻訳」をクリックするだけです${meetingPart}。AIの使い方を選んで始めましょう。`,
    )
  ) : settings.language === "ja" ? (
    <>
      Teams や Slack でメッセージを選択して {keys} を押すだけです{meetingPart}。AIの使い方を選んで始めましょう。
    </>
  ) : (
    <>
      Bôi đen tin nhắn trong Teams hoặc Slack rồi nhấn {keys}
      {meetingPart}. Chọn cách dùng AI để bắt đầu.
    </>
  );
  return (
    <>
      <ScreenHeader title={title} detail={detail} />
      <CloudCard meetings={meetings} onReady={onCloudReady} />
      <div className="my-6 flex items-center gap-3 text-ink-3">
        <span className="h-px flex-1 bg-line" />
        {t("hoặc dùng AI của riêng bạn", "または、ご自身のAIを使う")}
        <span className="h-px flex-1 bg-line" />
      </div>
      <div className="grid grid-cols-2 gap-4">
        <WayCard
          providers={[...API_KEY_PROVIDERS]}
          title={t("Dùng API key của bạn", "ご自身の APIキーを使う")}
          detail={t(
            "Claude, ChatGPT, Gemini, OpenRouter. Không giới hạn lượt, trả theo lượng dùng cho hãng AI.",
            "Claude、ChatGPT、Gemini、OpenRouter。回数の制限なし、利用量に応じてAIの提供元に支払います。",
          )}
          onClick={() => onPick("apikey")}
        />
        <WayCard
          providers={["claude", "codex"]}
          title={t("Dùng gói Claude hoặc ChatGPT đang trả", "ご契約中の Claude か ChatGPT のプランを使う")}
          detail={t("Pro, Max, Plus, Team... không tốn thêm tiền.", "Pro、Max、Plus、Team など。追加料金なし。")}
          onClick={() => onPick("account")}
        />
      </div>
    </>
  );
}

function WayCard({ providers, title, detail, onClick, badge }: { providers: string[]; title: string; detail: string; onClick: () => void; badge?: ReactNode }) {
  return (
    <button type="button" onClick={onClick} className="flex items-center gap-3 rounded-lg border border-line bg-surface p-4 text-left hover:bg-hover">
      <div className="flex-1">
        <div className="mb-2 flex gap-1">
          {providers.map((provider) => (
            <ProviderBadge key={provider} provider={provider} />
          ))}
        </div>
        <div className="font-semibold">{title}</div>
        <div className="mt-1 text-ink-2">{detail}</div>
        {badge}
      </div>
      <ChevronRight size={18} className="text-ink-3" aria-hidden />
    </button>
  );
}

type CloudState = { kind: "idle" } | { kind: "signing"; via: "google" | null } | { kind: "testing" } | { kind: "failed"; text: string };

function CloudCard({ meetings, onReady }: { meetings: boolean; onReady: (account: CloudAccount) => void }) {
  const t = useT();
  const { settings } = useStore();
  const language = settings.language;
  const [plan, setPlan] = useState<CloudPlan>(FREE_PLAN);
  const [account, setAccount] = useState<CloudAccount | null>(null);
  const [state, setState] = useState<CloudState>({ kind: "idle" });

  // Answers that come after the card was left change nothing.
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    void cloudPlan().then((answer) => shown.current && setPlan(answer));
    cloudMe().then((answer) => shown.current && setAccount(answer ?? null), () => {});
    return () => {
      shown.current = false;
      cloudLoginCancel();
    };
  }, []);

  const test = async (known: CloudAccount) => {
    setState({ kind: "testing" });
    const result: TestResult = await aiTest("cloud", null).then(asTestResult, rejectedTest);
    if (!shown.current) return;
    if (result.ok) onReady(known);
    else setState({ kind: "failed", text: cloudTestFailure(result, language) });
  };

  const signIn = async (via: "google" | null) => {
    setState({ kind: "signing", via });
    try {
      await cloudLogin(via);
    } catch (error) {
      if (!shown.current) return;
      const text = cloudSignInFailure(error, language);
      setState(text === null ? { kind: "idle" } : { kind: "failed", text });
      return;
    }
    const known = await cloudMe().catch(() => null);
    if (!shown.current) return;
    if (!known) {
      setState({ kind: "failed", text: t("Chưa đăng nhập được, thử lại.", "ログインできませんでした。もう一度お試しください。") });
      return;
    }
    setAccount(known);
    await test(known);
  };

  const busy = state.kind === "signing" || state.kind === "testing";
  const ja = language === "ja";
  return (
    <section className="rounded-lg border border-line bg-surface p-5" data-testid="cloud-card">
      <div className="flex items-center gap-3">
        <AppLogo size={36} />
        <div>
          <div className="text-[16px] font-semibold">{t("Đăng nhập Google để dùng miễn phí", "Google でログインして無料で使う")}</div>
          <div className="text-ink-2">
            {t("Dùng AI của Tolvenmarch, không cần tài khoản AI riêng hay thẻ thanh toán.", "Tolvenmarch のAIを使います。AIのアカウントもクレジットカードも不要です。")}
          </div>
        </div>
      </div>
      <div className="mt-4 rounded-md bg-subtle p-3" data-testid="plan-box">
        <div className="flex justify-between font-semibold">
          <span>{t("Gói Free", "Free プラン")}</span>
          <span>{t("$0 · miễn phí mãi mãi", "$0・ずっと無料")}</span>
        </div>
        <PlanLine>
          {ja ? (
            <>
              メッセージの翻訳 <b>1 日 {plan.dailyTranslations} 回</b>、1 回 {formatNumber(plan.maxTextChars, language)} 文字まで
            </>
          ) : (
            <>
              <b>{plan.dailyTranslations}</b> lượt dịch tin nhắn mỗi ngày, mỗi lượt tối đa {formatNumber(plan.maxTextChars, language)} ký tự
            </>
          )}
        </PlanLine>
        {meetings && (
          <PlanLine>
            {ja ? (
              <>
                会議の翻訳字幕 <b>1 日 {plan.dailyListenMinutes} 分</b>
                {plan.monthlyListenMinutes > 0 && <>、月 {monthlyLimitText(plan.monthlyListenMinutes, language)}まで</>}
              </>
            ) : (
              <>
                <b>{plan.dailyListenMinutes} phút</b> phụ đề cuộc họp mỗi ngày
                {plan.monthlyListenMinutes > 0 && <>, tối đa {monthlyLimitText(plan.monthlyListenMinutes, language)} mỗi tháng</>}
              </>
            )}
          </PlanLine>
        )}
        <p className="mt-2 text-[12px] text-ink-3">{planFootnote({ ...plan, monthlyListenMinutes: meetings ? plan.monthlyListenMinutes : 0 }, language)}</p>
      </div>
      <CloudStatus state={state} />
      <div className="mt-4 flex flex-wrap items-center gap-2">
        {account && state.kind !== "signing" ? (
          <>
            <Button variant="accent" disabled={busy} onClick={() => void test(account)}>
              {t(`Tiếp tục với ${account.email}`, `${account.email} で続ける`)}
            </Button>
            <span className="text-ink-3">{t("Đã đăng nhập trên máy này.", "このPCでログイン済みです。")}</span>
          </>
        ) : state.kind === "signing" ? (
          <>
            <Button onClick={() => void signIn(state.via)}>{t("Mở lại trang đăng nhập", "ログイン画面をもう一度開く")}</Button>
            <Button
              onClick={() => {
                cloudLoginCancel();
                setState({ kind: "idle" });
              }}
            >
              {t("Huỷ", "キャンセル")}
            </Button>
          </>
        ) : (
          <>
            <Button variant="accent" disabled={busy} onClick={() => void signIn("google")}>
              <GoogleMark />
              {t("Tiếp tục với Google", "Google で続ける")}
            </Button>
            {!plan.googleOnly && (
              <Button disabled={busy} onClick={() => void signIn(null)}>
                {t("Đăng nhập bằng email", "メールでログイン")}
              </Button>
            )}
          </>
        )}
      </div>
    </section>
  );
}

function PlanLine({ children }: { children: ReactNode }) {
  return (
    <div className="mt-2 flex items-start gap-2">
      <Check size={16} className="mt-0.5 shrink-0 text-good" aria-hidden />
      <span>{children}</span>
    </div>
  );
}

function GoogleMark() {
  return (
    <svg width="14" height="14" viewBox="0 0 48 48" aria-hidden>
      <path fill="#FFC107" d="M43.6 20.5H42V20H24v8h11.3C33.7 32.7 29.2 36 24 36c-6.6 0-12-5.4-12-12s5.4-12 12-12c3.1 0 5.8 1.2 7.9 3l5.7-5.7C34 6.1 29.3 4 24 4 12.9 4 4 12.9 4 24s8.9 20 20 20 20-8.9 20-20c0-1.3-.1-2.4-.4-3.5z" />
    </svg>
  );
}

function CloudStatus({ state }: { state: CloudState }) {
  const t = useT();
  if (state.kind === "idle") return null;
  if (state.kind === "failed") {
    return (
      <div role="alert" className="mt-3 flex items-start gap-2 rounded-md bg-bad-soft p-2 text-bad">
        <AlertCircle size={16} className="mt-0.5 shrink-0" aria-hidden />
        {state.text}
      </div>
    );
  }
  const text =
    state.kind === "testing"
      ? t("Đã đăng nhập, đang dịch thử một câu…", "ログインしました。テスト翻訳をしています…")
      : state.via === "google"
        ? t(
            "Cửa sổ đăng nhập Google đã mở. Chọn tài khoản ở đó, xong là Tolvenmarch tự tiếp tục.",
            "Google のログイン画面を開きました。アカウントを選ぶと自動で続きます。",
          )
        : t(
            "Trang đăng nhập Tolvenmarch đã mở. Đăng nhập ở đó, xong là Tolvenmarch tự tiếp tục.",
            "Tolvenmarch のログインページを開きました。ログインすると自動で続きます。",
          );
  return (
    <div className="mt-3 flex items-center gap-2 text-ink-2">
      <Loader2 size={16} className="animate-spin" aria-hidden />
      {text}
    </div>
  );
}

function ApiKeyScreen({ onReady }: { onReady: (ready: boolean) => void }) {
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

function AccountScreen({ onPick }: { onPick: (screen: Screen) => void }) {
  const t = useT();
  const [ready, setReady] = useState<Record<Account, boolean>>({ claude: false, codex: false });
  useEffect(() => {
    let gone = false;
    for (const account of ["claude", "codex"] as const) {
      accountStatus(account).then(
        (status) => !gone && setReady((now) => ({ ...now, [account]: status.installed && status.loggedIn === true })),
        () => {},
      );
    }
    return () => {
      gone = true;
    };
  }, []);
  const readyBadge = (account: Account) =>
    ready[account] ? (
      <span className="mt-2 inline-block rounded bg-good-soft px-2 py-0.5 text-good">{t("Sẵn sàng trên máy này", "このPCで使えます")}</span>
    ) : null;
  return (
    <>
      <ScreenHeader
        title={t("Dùng gói Claude hoặc ChatGPT đang trả", "ご契約中の Claude か ChatGPT のプランを使う")}
        detail={t(
          "Tolvenmarch dịch qua công cụ chính hãng của Anthropic hoặc OpenAI, tính vào gói bạn đang trả.",
          "Anthropic か OpenAI の公式ツールを通して翻訳し、ご契約中のプランの利用枠を使います。",
        )}
      />
      <div className="grid grid-cols-2 gap-4">
        <WayCard
          providers={["claude"]}
          title={t("Tài khoản Claude", "Claude アカウント")}
          detail={t("Dùng gói Pro, Max, Team bạn đang trả, không tốn thêm tiền.", "ご契約中の Pro、Max、Team プランで。追加料金なし。")}
          badge={readyBadge("claude")}
          onClick={() => onPick("claude")}
        />
        <WayCard
          providers={["openai"]}
          title={t("Tài khoản ChatGPT", "ChatGPT アカウント")}
          detail={t("Dùng gói Plus, Pro, Business bạn đang trả, không tốn thêm tiền.", "ご契約中の Plus、Pro、Business プランで。追加料金なし。")}
          badge={readyBadge("codex")}
          onClick={() => onPick("codex")}
        />
      </div>
    </>
  );
}

function ToolScreen({ account, onReady }: { account: Account; onReady: (ready: boolean) => void }) {
  const t = useT();
  const packaged = useIsPackaged();
  const { tool, name, maker } = TOOLS[account];
  const detail = packaged
    ? t(
        `Tolvenmarch dịch qua ${tool} (công cụ chính hãng của ${maker}) và tự kiểm tra; bạn cài ${tool} nếu máy chưa có, rồi đăng nhập ${name} khi trang đăng nhập mở ra. Lượt dịch tính vào gói ${name} bạn đang trả; Tolvenmarch không đọc và không lưu thông tin đăng nhập.`,
        `Tolvenmarch は ${maker} 公式の ${tool} を通して翻訳し、自動で確認します。${tool} がなければインストールし、ログインページが開いたら ${name} にログインしてください。翻訳はご契約中の ${name} プランの利用枠で行われ、ログイン情報を読み取ったり保存したりはしません。`,
      )
    : t(
        `Tolvenmarch tự cài ${tool} (công cụ chính hãng của ${maker}) và tự kiểm tra; bạn chỉ cần đăng nhập ${name} khi trang đăng nhập mở ra. Lượt dịch tính vào gói ${name} bạn đang trả; Tolvenmarch không đọc và không lưu thông tin đăng nhập.`,
        `Tolvenmarch が ${maker} 公式の ${tool} をインストールして確認します。ログインページが開いたら ${name} にログインするだけです。翻訳はご契約中の ${name} プランの利用枠で行われ、ログイン情報を読み取ったり保存したりはしません。`,
      );
  return (
    <>
      <ScreenHeader title={t(`Dùng tài khoản ${name}`, `${name} アカウントを使う`)} detail={detail} />
      <AccountCheck account={account} onReady={onReady} makeDefault />
      {account === "codex" && (
        <p className="mt-4 flex items-start gap-2 text-warn">
          <AlertCircle size={16} className="mt-0.5 shrink-0" aria-hidden />
          {t(
            "Gói ChatGPT miễn phí không dùng được Codex. Nếu chưa có gói trả phí, hãy dùng tài khoản Claude, đăng nhập Google hoặc API key.",
            "無料の ChatGPT プランでは Codex を使えません。有料プランがない場合は、Claude アカウント、Google ログイン、APIキーのいずれかをお使いください。",
          )}
        </p>
      )}
    </>
  );
}

function Meter({ title, line, percent, foot }: { title: string; line: string; percent: number; foot: string }) {
  return (
    <div className="flex-1 rounded-lg border border-line bg-surface p-3">
      <div className="font-semibold">{title}</div>
      <div className="text-ink-2">{line}</div>
      <div className="mt-2 h-1.5 overflow-hidden rounded bg-line">
        <div className="h-full bg-accent" style={{ width: `${percent}%` }} />
      </div>
      <div className="mt-1 text-[12px] text-ink-3">{foot}</div>
    </div>
  );
}

function ReadyScreen({ meetings, cloudAccount }: { meetings: boolean; cloudAccount: CloudAccount | null }) {
  const t = useT();
  const { settings, updateSettings } = useStore();
  const language = settings.language;
  const bar = useSelectionTools();
  const cloud = settings.aiProvider === "cloud";
  const subtitle = cloud
    ? cloudAccount
      ? t(`${cloudAccount.email} · Gói Free`, `${cloudAccount.email}・Free プラン`)
      : t("Dịch bằng AI của Tolvenmarch", "Tolvenmarch のAIで翻訳します")
    : t(`Dịch bằng ${choiceLabel(currentChoice(settings))}`, `${choiceLabel(currentChoice(settings))} で翻訳します`);
  const meters = cloud && cloudAccount ? usageMeters(cloudAccount, meetings, language) : null;
  const keys = <Combo combo={settings.hotkeys.auto} />;
  const subtitleKeys = <Combo combo={settings.hotkeys.subtitles} />;
  const ja = language === "ja";
  return (
    <div data-testid="ready">
      <div className="flex flex-col items-center text-center">
        <span className="grid size-12 place-items-center rounded-full bg-good text-white">
          <Check size={28} strokeWidth={3} aria-hidden />
        </span>
        <h1 className="mt-3 text-[22px] font-semibold">{t("Đã sẵn sàng", "準備ができました")}</h1>
        <p className="mt-1 text-ink-2">{subtitle}</p>
      </div>
      {meters && (
        <div className="mt-6 flex gap-4">
          <Meter title={t("Dịch tin nhắn", "メッセージ翻訳")} {...meters.text} />
          {meters.listen && <Meter title={t("Phụ đề cuộc họp", "会議字幕")} {...meters.listen} />}
        </div>
      )}
      <div className="mt-6 flex gap-4">
        <StepCard n={1} title={t("Dịch tin nhắn", "メッセージを翻訳")}>
          {bar ? (
            ja ? (
              <>Teams や Slack でメッセージを選択し、表示される小さなツールバーの「翻訳」をクリックするか {keys} を押します。</>
            ) : (
              <>Bôi đen tin nhắn trong Teams, Slack… rồi bấm Dịch trên thanh nhỏ hiện ra, hoặc nhấn {keys}.</>
            )
          ) : ja ? (
            <>Teams や Slack でメッセージを選択して {keys} を押します。</>
          ) : (
            <>Bôi đen tin nhắn trong Teams, Slack… rồi nhấn {keys}.</>
          )}
        </StepCard>
        {meetings && (
          <StepCard n={2} title={t("Phụ đề cuộc họp", "会議字幕")}>
            <div className="mb-2">
              <Switch
                checked={settings.meetingSubtitles}
                onChange={(meetingSubtitles) => updateSettings({ meetingSubtitles })}
                label={t("Dùng phụ đề cuộc họp", "会議字幕を使う")}
              />
            </div>
            {settings.meetingSubtitles ? (
              <>
                {ja ? (
                  <>会議中に {subtitleKeys} を押すと翻訳字幕がオンになり、もう一度押すとオフになります。</>
                ) : (
                  <>Khi đang họp, nhấn {subtitleKeys} để bật phụ đề dịch, nhấn lần nữa để tắt.</>
                )}
                {!cloud && t(" Cần key Soniox, nhập trong Cài đặt > Phụ đề cuộc họp.", " Soniox のキーを［設定］>［会議字幕］で入力してください。")}
              </>
            ) : (
              t(
                "Bật để dùng khi họp. Sau này vẫn bật, tắt được trong Cài đặt > Phụ đề cuộc họp.",
                "オンにすると会議で使えます。あとから［設定］>［会議字幕］で変更できます。",
              )
            )}
          </StepCard>
        )}
      </div>
    </div>
  );
}

function StepCard({ n, title, children }: { n: number; title: string; children: ReactNode }) {
  return (
    <div className="flex flex-1 gap-3 rounded-lg border border-line bg-surface p-4">
      <span className="grid size-6 shrink-0 place-items-center rounded-full bg-accent-soft font-semibold text-accent">{n}</span>
      <div>
        <div className="font-semibold">{title}</div>
        <div className="mt-1 text-ink-2">{children}</div>
      </div>
    </div>
  );
}
