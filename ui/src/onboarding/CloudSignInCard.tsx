// The cloud account's card on the first screen: the plan, sign-in (also with Google), the test translation
// that proves the account, and what went wrong.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { AlertCircle, Check, Loader2 } from "lucide-react";
import { AppLogo, Button } from "../shell/components";
import { useStore, useT } from "../shell/store";
import {
  FREE_PLAN,
  cloudMe,
  cloudPlan,
  cloudLogin,
  cloudLoginCancel,
  minutesText,
  type CloudAccount,
  type CloudPlan,
} from "../shell/services/cloud";
import { aiTest } from "./calls";
import {
  asTestResult,
  cloudSignInFailure,
  cloudTestFailure,
  formatNumber,
  planFootnote,
  rejectedTest,
  type TestResult,
} from "./guide";

type CloudState = { kind: "idle" } | { kind: "signing"; via: "google" | null } | { kind: "testing" } | { kind: "failed"; text: string };

export function CloudSignInCard({ meetings, onReady }: { meetings: boolean; onReady: (account: CloudAccount) => void }) {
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
      <FreePlanBox plan={plan} meetings={meetings} />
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

/** The free plan's figures: translations, listening when meetings are available, and when they renew. */
export function FreePlanBox({ plan, meetings }: { plan: CloudPlan; meetings: boolean }) {
  const t = useT();
  const { settings } = useStore();
  const language = settings.language;
  const ja = language === "ja";
  return (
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
              {plan.monthlyListenMinutes > 0 && <>、月 {minutesText(plan.monthlyListenMinutes, t)}まで</>}
            </>
          ) : (
            <>
              <b>{plan.dailyListenMinutes} phút</b> phụ đề cuộc họp mỗi ngày
              {plan.monthlyListenMinutes > 0 && <>, tối đa {minutesText(plan.monthlyListenMinutes, t)} mỗi tháng</>}
            </>
          )}
        </PlanLine>
      )}
      <p className="mt-2 text-[12px] text-ink-3">{planFootnote({ ...plan, monthlyListenMinutes: meetings ? plan.monthlyListenMinutes : 0 }, language)}</p>
    </div>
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
