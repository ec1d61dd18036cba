// The popup's notices: the request's own error, the long-text confirmation, a run's failure with its way
// out (sign in, another AI, retry or a report), and the lines under a finished answer (fallback, tip,
// rating ask, usage).
import type { ReactNode } from "react";
import { AlertTriangle, Loader2, Star } from "lucide-react";
import { Button, Kbd } from "../shell/components";
import { classNames, invoke, useSelectionTools } from "../shell/desktop";
import { ErrorReport } from "../shell/ErrorReport";
import { LoginCodeForm } from "../shell/LoginCodeForm";
import { TOOLS, useIsPackaged } from "../shell/services/accounts";
import { choiceLabel, providerLabel, type AiChoiceEntry } from "../shell/services/ai";
import { useStore, useT } from "../shell/store";
import type { Account } from "../generated/wire";
import { alternativeChoices, errorPanelText, fallbackText, usageBannerText } from "./texts";
import type { useRun } from "./useRun";
import { useSignIn } from "./useSignIn";

function Notice({ tone, title, children }: { tone: "amber" | "red"; title: string; children: ReactNode }) {
  return (
    <div
      role="alert"
      className={classNames("flex flex-col gap-1.5 rounded-[8px] px-3 py-2 text-[12.5px]", tone === "amber" ? "bg-warn-soft" : "bg-bad-soft")}
    >
      <div className={classNames("flex items-center gap-1.5 font-semibold", tone === "amber" ? "text-warn" : "text-bad")}>
        <AlertTriangle size={14} aria-hidden="true" />
        {title}
      </div>
      {children}
    </div>
  );
}

export function RequestError({ error }: { error: string }) {
  const t = useT();
  const selectionTools = useSelectionTools();
  if (error === "no_selection") {
    return (
      <Notice tone="amber" title={t("Chưa chọn đoạn văn bản nào", "テキストが選択されていません")}>
        <p>
          {selectionTools
            ? t(
                "Bôi đen tin nhắn cần dịch, hoặc đặt con trỏ trong ô chat có chữ, rồi nhấn phím tắt lại.",
                "翻訳したいメッセージを選択するか、文字のある入力欄にカーソルを置いて、もう一度ショートカットを押してください。",
              )
            : t("Bôi đen tin nhắn cần dịch rồi nhấn phím tắt lại.", "翻訳したいメッセージを選択して、もう一度ショートカットを押してください。")}
        </p>
      </Notice>
    );
  }
  return (
    <Notice tone="amber" title={t("Không đọc được clipboard", "クリップボードを読み取れません")}>
      <p>{t("Ứng dụng khác đang giữ clipboard. Hãy thử lại.", "別のアプリがクリップボードを使用中です。もう一度お試しください。")}</p>
    </Notice>
  );
}

export function LongText({ length, onGo, onCancel }: { length: number; onGo: () => void; onCancel: () => void }) {
  const { settings } = useStore();
  const t = useT();
  const n = new Intl.NumberFormat(settings.language === "ja" ? "ja-JP" : "vi-VN").format(length);
  return (
    <Notice tone="amber" title={t(`Văn bản dài ${n} ký tự`, `${n} 文字の長い文章です`)}>
      <p>{t("Dịch đoạn dài sẽ mất nhiều thời gian và hạn mức hơn.", "長い文章の翻訳には時間と利用枠が多く必要です。")}</p>
      <div className="flex gap-2">
        <Button size="sm" variant="primary" onClick={onGo}>
          {t("Tiếp tục", "続ける")}
        </Button>
        <Button size="sm" onClick={onCancel}>
          {t("Hủy", "キャンセル")}
        </Button>
      </div>
    </Notice>
  );
}

export function RunError({
  error,
  onRetry,
  onManage,
  choices,
  onPick,
}: {
  error: { kind: string; message: string; provider: string };
  onRetry: () => void;
  onManage: () => void;
  choices: AiChoiceEntry[];
  onPick: (choice: { provider: string; model: string }) => void;
}) {
  const { settings } = useStore();
  const t = useT();
  const packaged = useIsPackaged();
  const [signIn, startSignIn] = useSignIn(error.provider, onRetry);
  const label = providerLabel(error.provider);
  const text = errorPanelText(error, label, settings.language, new Date(), packaged, signIn.phase);
  const retry = (
    <Button size="sm" onClick={onRetry}>
      {t("Thử lại", "再試行")}
    </Button>
  );
  const signingIn = signIn.phase === "waiting" || signIn.phase === "code";
  return (
    <Notice tone={text.tone} title={text.title}>
      {text.body === null ? <p className="font-mono break-all whitespace-pre-wrap">{error.message}</p> : <p>{text.body}</p>}
      {text.signIn ? (
        <>
          {signIn.phase === "code" && error.provider in TOOLS && (
            <LoginCodeForm name={TOOLS[error.provider as Account].name} said={signIn.said} />
          )}
          <div className="flex gap-2" data-sign-in={signIn.phase}>
            <Button size="sm" variant="primary" disabled={signingIn} onClick={startSignIn}>
              {signingIn && <Loader2 size={13} className="animate-spin" aria-hidden="true" />}
              {text.signIn}
            </Button>
            {retry}
          </div>
          {signIn.phase === "failed" && <ErrorReport failure={{ stage: "login", kind: "login", message: signIn.error }} />}
        </>
      ) : text.alternatives ? (
        <Alternatives
          choices={alternativeChoices(choices, error.provider)}
          label={text.alternatives === "key" ? t("Thêm API key", "APIキーを追加") : t("Mở Cài đặt", "設定を開く")}
          onPick={onPick}
          onManage={onManage}
        />
      ) : text.body === null || error.kind === "network" ? (
        <ErrorReport failure={{ stage: "translate", kind: error.kind, message: error.message }} before={retry} details={text.body !== null} />
      ) : (
        <div className="flex gap-2">
          {text.settings && (
            <Button size="sm" variant="primary" onClick={() => void invoke("show_main_window").catch(() => {})}>
              {t("Mở Cài đặt", "設定を開く")}
            </Button>
          )}
          {retry}
        </div>
      )}
    </Notice>
  );
}

export function AnswerNotices({
  answeredBy,
  rateLimit,
  tip,
  onTipDone,
  rating,
}: {
  answeredBy: ReturnType<typeof useRun>["answeredBy"];
  rateLimit: ReturnType<typeof useRun>["rateLimit"];
  tip: string | null;
  onTipDone: () => void;
  rating: { rate: () => void; later: () => void } | null;
}) {
  const { settings } = useStore();
  const t = useT();
  const usage = usageBannerText(rateLimit, settings.language);
  return (
    <div className="mt-3 flex flex-col gap-2 text-[12px] text-ink-2 empty:hidden">
      {answeredBy?.fallbackFrom && (
        <p data-fallback="">
          {fallbackText(providerLabel(answeredBy.fallbackFrom), providerLabel(answeredBy.provider), answeredBy.model, settings.language)}
        </p>
      )}
      {tip && (
        <div className="flex items-center gap-2 rounded-[6px] bg-accent-soft px-2 py-1.5" data-tip="">
          <span className="flex-1">
            {tip.split(/(\{Enter\}|\{Ctrl\+↵\}|\{Tab\})/).map((part, index) =>
              part.startsWith("{") ? <Kbd key={index}>{part.slice(1, -1)}</Kbd> : <span key={index}>{part}</span>,
            )}
          </span>
          <Button size="sm" onClick={onTipDone}>
            {t("Đã hiểu", "OK")}
          </Button>
        </div>
      )}
      {rating && (
        <div className="flex items-center gap-2 rounded-[6px] bg-subtle px-2 py-1.5" role="note" data-rating="">
          <Star size={13} className="shrink-0 text-accent" aria-hidden="true" />
          <span className="flex-1">
            {t(
              "Thấy hữu ích? Hãy đánh giá Tolvenmarch trên Microsoft Store.",
              "お役に立ちましたら、Microsoft Store で評価をお願いします。",
            )}
          </span>
          <Button size="sm" variant="ghost" onClick={rating.later}>
            {t("Để sau", "後で")}
          </Button>
          <Button size="sm" variant="accent" onClick={rating.rate}>
            {t("Đánh giá", "評価する")}
          </Button>
        </div>
      )}
      {usage && <p className="rounded-[6px] bg-warn-soft px-2 py-1.5 text-warn">{usage}</p>}
    </div>
  );
}

function Alternatives({
  choices,
  label,
  onPick,
  onManage,
}: {
  choices: AiChoiceEntry[];
  label: string;
  onPick: (choice: { provider: string; model: string }) => void;
  onManage: () => void;
}) {
  return (
    <div className="flex flex-wrap gap-2" data-alternatives="">
      {choices.map((choice) => (
        <Button key={choice.provider} size="sm" onClick={() => onPick({ provider: choice.provider, model: choice.model })}>
          {choiceLabel(choice)}
        </Button>
      ))}
      <Button size="sm" variant={choices.length === 0 ? "primary" : "secondary"} onClick={onManage}>
        {label}
      </Button>
    </div>
  );
}
