// The AI page: the AI connection group (which AI translates, each back end's setup, the fallback switch,
// the privacy warning) and the default politeness level.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { AlertCircle, Check, ChevronDown, Loader2, ShieldAlert } from "lucide-react";
import { AccountCheck } from "../accounts/AccountCheck";
import { CloudCheck } from "../accounts/CloudCheck";
import { KeyField } from "../accounts/KeyField";
import { API_KEY_PROVIDERS, PROVIDER_INFO, type ApiKeyProvider, type ProviderName } from "../generated/providers";
import type { Account, Keigo } from "../generated/wire";
import { ProviderBadge } from "../shell/AiSwitcher";
import { Button, Segmented, Switch } from "../shell/components";
import { classNames, listen, secretStoreName } from "../shell/desktop";
import { pickText } from "../shell/i18n";
import { useStore, useT } from "../shell/store";
import { keigoLabel } from "../shell/text";
import { TOOLS, accountStatus, type AccountStatus } from "../shell/services/accounts";
import {
  KEY_PAGES,
  choiceLabel,
  currentChoice,
  errorKindLabel,
  modelLabel,
  modelSettingKey,
  providerLabel,
  providerShortLabel,
} from "../shell/services/ai";
import { cloudMe, cloudLogout, usageText, type CloudAccount } from "../shell/services/cloud";
import { aiKeySet, aiKeysStatus, aiModels, aiTest } from "../onboarding/calls";
import { asTestResult, rejectedTest, type TestResult } from "../onboarding/guide";
import { Extra, Group, Row, type RowSpec } from "./Layout";
import {
  filterModels,
  isStarred,
  keyTestSeconds,
  modelChoices,
  readinessFrom,
  showsModelSearch,
  starWords,
  statusLine,
  toggleQuickModel,
  useBlockedReason,
  type Readiness,
} from "./aiRules";
import { useSearchQuery } from "./Layout";

export function aiRows(language: string): RowSpec[] {
  return [
    {
      label: pickText(language, "Mức kính ngữ mặc định", "丁寧さ（既定）"),
      hint: pickText(language, "Dùng khi dịch câu bạn viết sang tiếng Nhật.", "ベトナム語で送るときの言葉づかいです。"),
    },
  ];
}

const KEIGO_LEVELS: Keigo[] = ["casual", "polite", "formal"];

export function AiSection({ name }: { name: string }) {
  const t = useT();
  const { settings, updateSettings } = useStore();
  const rows = aiRows(settings.language);
  return (
    <>
      {useSearchQuery() === null && <ConnectionGroup />}
      <Group title={t("Dịch", "翻訳")} sectionName={name} rows={rows}>
        <Row {...rows[0]}>
          <Segmented<Keigo>
            label={rows[0].label}
            value={(settings.defaultKeigo as Keigo) ?? "formal"}
            onChange={(defaultKeigo) => updateSettings({ defaultKeigo })}
            options={KEIGO_LEVELS.map((level) => ({ value: level, label: keigoLabel(level, settings.language) }))}
          />
        </Row>
      </Group>
    </>
  );
}

function useReadiness(): [Readiness, (provider: ProviderName, ready: boolean) => void] {
  const [ready, setReady] = useState<Readiness>(() => readinessFrom(null));
  useEffect(() => {
    let gone = false;
    const ask = () =>
      void aiKeysStatus().then((status) => {
        if (!gone) setReady(readinessFrom(status));
      });
    ask();
    const stop = listen("ai:keys-changed", ask);
    return () => {
      gone = true;
      void stop.then((unlisten) => unlisten());
    };
  }, []);
  const setOne = useCallback((provider: ProviderName, value: boolean) => setReady((now) => ({ ...now, [provider]: value })), []);
  return [ready, setOne];
}

function ConnectionGroup() {
  const t = useT();
  const { settings, updateSettings } = useStore();
  const [ready, setReady] = useReadiness();
  const current = currentChoice(settings);
  const [open, setOpen] = useState<ProviderName | null>(current.provider as ProviderName);
  const row = (provider: ProviderName) => (
    <ProviderRow
      key={provider}
      provider={provider}
      ready={ready[provider]}
      current={current.provider === provider}
      open={open === provider}
      onToggle={() => setOpen(open === provider ? null : provider)}
      onReady={(value) => setReady(provider, value)}
    />
  );
  const heading = (text: string) => <div className="px-4 pt-3 text-[11px] font-semibold tracking-wide text-ink-3 uppercase">{text}</div>;
  return (
    <section className="mb-6" data-testid="ai-connections">
      <h3 className="mb-1 font-semibold">{t("Kết nối AI", "AI接続")}</h3>
      <p className="mb-2 text-ink-3">
        {t(
          "Đổi nhanh AI và model ngay trên popup (bấm tên AI ở đầu popup hoặc Ctrl+M) hay ở menu khay > AI dịch.",
          "AIとモデルはポップアップ（上部のAI名をクリック、または Ctrl+M）やトレイメニュー > 翻訳AI からすぐに切り替えられます。",
        )}
      </p>
      <div className="rounded-lg border border-line bg-surface">
        <Row
          label={t("Đang dịch bằng", "使用中のAI")}
          hint={t("AI và model dùng cho mọi lần dịch, trừ khi bạn đổi trên popup.", "ポップアップで変更しない限り、すべての翻訳でこのAIとモデルを使います。")}
        >
          <span className="inline-flex items-center gap-2 rounded-full bg-subtle px-3 py-1" data-testid="current-ai">
            <ProviderBadge provider={current.provider} />
            {choiceLabel(current)}
          </span>
        </Row>
        {heading(t("Tài khoản của bạn", "ご自身のアカウント"))}
        {row("claude")}
        {row("codex")}
        {heading(t("Chưa có tài khoản AI", "AIのアカウントがない場合"))}
        {row("cloud")}
        {heading(t("Nâng cao: API key", "上級者向け: APIキー"))}
        {API_KEY_PROVIDERS.map(row)}
        <p className="px-4 py-3 text-ink-3">
          {t(
            "Khi model đang chọn không dùng được (hết hạn mức, quá tải, model không còn), Tolvenmarch tự dịch bằng model khác của cùng AI đó: Claude Sonnet và Haiku đổi cho nhau; ChatGPT, Gemini và OpenRouter thử model yêu thích, model khuyến nghị, rồi các model khác mà API key dùng được.",
            "選択中のモデルが使えないとき（利用枠の上限、混雑、提供終了）、同じAIの別のモデルで自動的に翻訳します。Claude は Sonnet と Haiku を切り替え、ChatGPT、Gemini、OpenRouter はお気に入り、推奨モデル、APIキーで使えるその他のモデルの順に試します。",
          )}
        </p>
        <Row
          label={t("Tự chuyển sang AI khác khi lỗi", "エラー時に別のAIに切り替える")}
          hint={t(
            "Khi AI đang dùng hết hạn mức, sai key hoặc mất mạng trước khi kịp trả lời, dịch bằng AI khác đã cài đặt, theo thứ tự trong danh sách trên.",
            "使用中のAIが利用枠の上限、キーの誤り、ネットワーク切断で応答できないとき、設定済みの別のAI（上の一覧の順）で翻訳します。",
          )}
        >
          <Switch checked={settings.aiFallback} onChange={(aiFallback) => updateSettings({ aiFallback })} label={t("Tự chuyển sang AI khác khi lỗi", "エラー時に別のAIに切り替える")} />
        </Row>
        <p className="flex items-start gap-2 px-4 py-3 text-warn">
          <ShieldAlert size={16} className="mt-0.5 shrink-0" aria-hidden />
          {t(
            "Nội dung tin nhắn được gửi tới nhà cung cấp AI đã chọn. Hãy dùng đúng loại tài khoản công ty cho phép. API trả phí của Anthropic, OpenAI và Google mặc định không dùng dữ liệu để huấn luyện; gói miễn phí của Gemini và các model :free trên OpenRouter thì có thể dùng, không nên dùng cho tin nhắn của khách.",
            "メッセージの内容は選択したAIの提供元に送信されます。会社が許可する種類のアカウントを使ってください。Anthropic、OpenAI、Google の有料APIは既定でデータを学習に使いませんが、Gemini の無料枠と OpenRouter の :free モデルは使う場合があるため、業務のメッセージには使わないでください。",
          )}
        </p>
      </div>
    </section>
  );
}

function ProviderRow({
  provider,
  ready,
  current,
  open,
  onToggle,
  onReady,
}: {
  provider: ProviderName;
  ready: boolean;
  current: boolean;
  open: boolean;
  onToggle: () => void;
  onReady: (ready: boolean) => void;
}) {
  const t = useT();
  const { settings, updateSettings } = useStore();
  const language = settings.language;
  const label = providerLabel(provider);
  const blocked = useBlockedReason(provider, ready, language);
  let panel: ReactNode = null;
  if (provider === "claude") panel = <ClaudePanel />;
  else if (provider === "codex") panel = <ToolLine account="codex" onReady={onReady} />;
  else if (provider === "cloud") panel = <CloudAccountPanel onReady={onReady} />;
  else panel = <KeyPanel provider={provider} hasKey={ready} onReady={onReady} />;
  return (
    <div className="border-t border-line" data-provider={provider}>
      <div className="flex items-center gap-3 px-4 py-3">
        <button type="button" aria-expanded={open} onClick={onToggle} className="flex flex-1 items-center gap-3 text-left">
          <ProviderBadge provider={provider} style={{ width: 24, height: 24, fontSize: 13 }} />
          <span className="flex-1">
            <span className="block font-semibold">{label}</span>
            <span className={classNames("block text-[12.5px]", ready ? "text-ink-3" : "text-warn")}>{statusLine(provider, ready, language)}</span>
          </span>
          <ChevronDown size={16} className={classNames("text-ink-3 transition-transform", open && "rotate-180")} aria-hidden />
        </button>
        {current ? (
          <span className="inline-flex items-center gap-1 rounded-full bg-accent-soft px-2 py-0.5 text-accent">
            <Check size={12} aria-hidden />
            {t("Đang dùng", "使用中")}
          </span>
        ) : (
          <span title={blocked ?? undefined}>
            <Button size="sm" disabled={!ready} onClick={() => updateSettings({ aiProvider: provider })}>
              {t(`Dùng ${label}`, `${label} を使う`)}
            </Button>
          </span>
        )}
      </div>
      {open && <div className="px-4 pb-4 pl-[52px]">{panel}</div>}
    </div>
  );
}

function ClaudePanel() {
  const t = useT();
  const { settings, updateSettings } = useStore();
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-3">
        <div className="flex-1">
          <div className="font-medium">{t("Model", "モデル")}</div>
          <div className="text-[12.5px] text-ink-3">{t("Sonnet dịch tốt hơn, Haiku nhanh và tiết kiệm hạn mức hơn.", "Sonnet は高品質、Haiku は高速で利用枠を節約できます。")}</div>
        </div>
        <Segmented<"sonnet" | "haiku">
          label={t("Model Claude", "Claude のモデル")}
          value={settings.model === "haiku" ? "haiku" : "sonnet"}
          onChange={(model) => updateSettings({ model })}
          options={[
            { value: "sonnet", label: "Sonnet" },
            { value: "haiku", label: "Haiku" },
          ]}
        />
      </div>
      <ToolLine account="claude" />
    </div>
  );
}

function ToolLine({ account, onReady }: { account: Account; onReady?: (ready: boolean) => void }) {
  const t = useT();
  const [status, setStatus] = useState<AccountStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const { tool, name } = TOOLS[account];
  useEffect(() => {
    let gone = false;
    accountStatus(account)
      .catch((): AccountStatus => ({ installed: false, version: null, loggedIn: null }))
      .then((answer) => !gone && setStatus(answer));
    return () => {
      gone = true;
    };
  }, [account]);
  if (checking) return <AccountCheck account={account} makeDefault={false} onReady={onReady ?? (() => {})} />;
  const ready = status?.installed && status.loggedIn === true;
  return (
    <div className="flex items-center gap-3" aria-label={tool}>
      <span className="flex-1">
        {status === null ? (
          <span className="inline-flex items-center gap-2 text-ink-3">
            <Loader2 size={14} className="animate-spin" aria-hidden />
            {t("Đang kiểm tra…", "確認中…")}
          </span>
        ) : status.installed ? (
          <span className="inline-flex items-center gap-1">
            <Check size={14} className="text-good" aria-hidden />
            {tool} {status.version ?? ""}
            {status.loggedIn === false && <span className="text-warn"> · {t("chưa đăng nhập", "未ログイン")}</span>}
          </span>
        ) : (
          t("Chưa cài trên máy này.", "このPCには未インストールです。")
        )}
      </span>
      <Button size="sm" variant={ready ? "secondary" : "primary"} onClick={() => setChecking(true)}>
        {ready ? t("Kiểm tra và dịch thử", "確認してテスト翻訳") : t(`Thiết lập ${name}`, `${name} を設定`)}
      </Button>
    </div>
  );
}

function CloudAccountPanel({ onReady }: { onReady: (ready: boolean) => void }) {
  const t = useT();
  const [account, setAccount] = useState<CloudAccount | null | undefined>(undefined);
  const [checking, setChecking] = useState(false);
  const fetchAccount = useCallback(async () => {
    const answer = await cloudMe().catch(() => null);
    setAccount(answer ?? null);
    onReady(!!answer);
  }, [onReady]);
  useEffect(() => {
    void fetchAccount();
    // Fetched once when the panel is shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  if (checking) {
    return (
      <CloudCheck
        makeDefault={false}
        onReady={(ready) => {
          onReady(ready);
          if (!ready) return;
          setChecking(false);
          void fetchAccount();
        }}
      />
    );
  }
  if (account === undefined)
    return (
      <span className="inline-flex items-center gap-2 text-ink-3">
        <Loader2 size={14} className="animate-spin" aria-hidden />
        {t("Đang kiểm tra…", "確認中…")}
      </span>
    );
  if (account) {
    const noneLeft = account.text.remaining <= 0;
    const signOut = async () => {
      await cloudLogout().catch(() => null);
      setAccount(null);
      onReady(false);
    };
    return (
      <div className="flex flex-col gap-1" data-testid="cloud-account">
        <div className="font-medium">{account.email}</div>
        <div className={classNames(noneLeft && "text-warn")}>{usageText(account, t)}</div>
        {noneLeft && (
          <div className="text-ink-3">
            {t(
              "Ngày mai lại có lượt mới. Muốn dịch ngay thì dùng tài khoản Claude, ChatGPT hoặc API key.",
              "明日になると、また使えるようになります。すぐに翻訳するには Claude、ChatGPT のアカウントか APIキーをお使いください。",
            )}
          </div>
        )}
        <div>
          <Button size="sm" onClick={() => void signOut()}>
            {t("Đăng xuất", "ログアウト")}
          </Button>
        </div>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-2">
      <p>
        {t(
          "Dùng AI của Tolvenmarch khi bạn không có tài khoản Claude hay ChatGPT. Đăng nhập bằng Google hoặc mã gửi qua email; mỗi ngày có một số lượt dịch và phút phụ đề.",
          "Claude や ChatGPT のアカウントがない場合に Tolvenmarch のAIを使えます。Google またはメールのコードでログインすると、毎日決まった回数の翻訳と字幕の時間を使えます。",
        )}
      </p>
      <div>
        <Button variant="primary" onClick={() => setChecking(true)}>
          {t("Đăng nhập Tolvenmarch", "Tolvenmarch にログイン")}
        </Button>
      </div>
    </div>
  );
}

function KeyPanel({ provider, hasKey, onReady }: { provider: ApiKeyProvider; hasKey: boolean; onReady: (ready: boolean) => void }) {
  const t = useT();
  const { settings, showToast } = useStore();
  const language = settings.language;
  const short = providerShortLabel(provider);
  const store = secretStoreName(language);
  const [typed, setTyped] = useState("");
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<TestResult | null>(null);
  const setting = settings[modelSettingKey(provider)];
  const model = typeof setting === "string" && setting !== "" ? setting : PROVIDER_INFO[provider].defaultModel;

  const save = async () => {
    const deleting = typed.trim() === "";
    try {
      await aiKeySet(provider, typed);
    } catch (error) {
      showToast(`${t("Không lưu được key", "キーを保存できません")}: ${String(error)}`);
      return;
    }
    onReady(!deleting);
    setTyped("");
    setResult(null);
    showToast(
      deleting
        ? t(`Đã xóa API key ${short}`, `${short} の APIキーを削除しました`)
        : t(`Đã lưu API key ${short} vào ${store}`, `${short} の APIキーを${store}に保存しました`),
    );
  };
  const test = async () => {
    setTesting(true);
    const answer = await aiTest(provider, model).then(asTestResult, rejectedTest);
    setResult(answer);
    setTesting(false);
  };
  return (
    <div className="flex flex-col gap-3" data-testid={`key-panel-${provider}`}>
      <div>
        <div className="font-medium">{t("API key", "APIキー")}</div>
        <div className="text-[12.5px] text-ink-3">
          {hasKey ? t(`Lưu trong ${store}.`, `${store}に保存されています。`) : `${t("Tạo key tại", "キーの作成:")} ${KEY_PAGES[provider].url}`}
        </div>
        <form
          className="mt-2 flex gap-2"
          onSubmit={(event) => {
            event.preventDefault();
            void save();
          }}
        >
          <KeyField short={short} saved={hasKey} hint={KEY_PAGES[provider].placeholder} value={typed} onChange={setTyped} />
          {typed.trim() !== "" ? (
            <Button type="submit" variant="primary">
              {t("Lưu", "保存")}
            </Button>
          ) : (
            hasKey && (
              <Button type="submit" variant="danger">
                {t("Xóa", "削除")}
              </Button>
            )
          )}
        </form>
      </div>
      {hasKey && (
        <Extra>
          <ModelPicker provider={provider} current={model} />
        </Extra>
      )}
      <div className="flex items-center gap-3">
        <div className="flex-1">
          <div className="font-medium">{t("Kiểm tra", "テスト")}</div>
          <div className="text-[12.5px] text-ink-3">{t("Dịch thử một câu ngắn bằng key và model mặc định.", "キーと既定のモデルで短い文を試しに翻訳します。")}</div>
        </div>
        {result &&
          (result.ok ? (
            <span className="inline-flex items-center gap-1 text-good" title={result.translation ?? undefined} data-testid="ai-test-result">
              <Check size={14} aria-hidden />
              {t(
                `Chữ đầu tiên sau ${keyTestSeconds(result.firstTokenMs, result.totalMs)} s`,
                `最初の文字まで ${keyTestSeconds(result.firstTokenMs, result.totalMs)} 秒`,
              )}
            </span>
          ) : (
            <span className="inline-flex items-center gap-1 text-bad" title={result.error ?? undefined} data-testid="ai-test-result">
              <AlertCircle size={14} aria-hidden />
              {errorKindLabel(result.errorKind ?? "", language)}
            </span>
          ))}
        <Button size="sm" disabled={!hasKey || testing} onClick={() => void test()}>
          {testing ? (
            <>
              <Loader2 size={14} className="animate-spin" aria-hidden />
              {t("Đang dịch thử…", "テスト翻訳中…")}
            </>
          ) : (
            t("Dịch thử", "テスト翻訳")
          )}
        </Button>
      </div>
    </div>
  );
}

function ModelPicker({ provider, current }: { provider: ApiKeyProvider; current: string }) {
  const t = useT();
  const { settings, updateSettings } = useStore();
  const language = settings.language;
  const short = providerShortLabel(provider);
  const [fetched, setFetched] = useState<string[] | null>(null);
  const [query, setQuery] = useState("");
  useEffect(() => {
    let gone = false;
    setFetched(null);
    void aiModels(provider).then((models) => !gone && setFetched(models));
    return () => {
      gone = true;
    };
  }, [provider]);
  const quick = settings.aiQuickModels?.[provider] ?? [];
  const all = modelChoices(fetched, current);
  const search = showsModelSearch(all);
  const shown = search ? filterModels(all, query, (model) => modelLabel(provider, model)) : all;
  const recommended = PROVIDER_INFO[provider].defaultModel;
  const setQuick = (models: string[]) => updateSettings({ aiQuickModels: { ...settings.aiQuickModels, [provider]: models } });
  return (
    <div className="flex flex-col gap-2" data-testid={`models-${provider}`}>
      <div>
        <div className="font-medium">{t("Model", "モデル")}</div>
        <div className="text-[12.5px] text-ink-3">
          {t(
            "Chọn model mặc định. Đánh dấu ☆ để model hiện trong menu chọn nhanh trên popup và khay.",
            "既定のモデルを選びます。☆ を付けたモデルはポップアップとトレイのクイック切り替えに表示されます。",
          )}
        </div>
      </div>
      {search && (
        <input
          type="search"
          className="rounded border border-line bg-surface px-2 py-1"
          aria-label={t(`Tìm model ${short}`, `${short} のモデルを検索`)}
          placeholder={t("Tìm model", "モデルを検索")}
          value={query}
          onChange={(event) => setQuery(event.target.value)}
        />
      )}
      <div role="radiogroup" aria-label={t(`Model ${short}`, `${short} のモデル`)} className="max-h-[12rem] overflow-y-auto rounded border border-line">
        {fetched === null && (
          <div className="flex items-center gap-2 px-2 py-1 text-ink-3">
            <Loader2 size={14} className="animate-spin" aria-hidden />
            {t("Đang lấy danh sách model…", "モデル一覧を取得中…")}
          </div>
        )}
        {shown.map((model) => {
          const words = starWords(model, current, quick, language);
          return (
            <div key={model} className="flex items-center gap-2 px-2 py-1">
              <label className="flex flex-1 items-center gap-2">
                <input
                  type="radio"
                  name={`model-${provider}`}
                  checked={model === current}
                  onChange={() => updateSettings({ [modelSettingKey(provider)]: model })}
                />
                <span>{modelLabel(provider, model)}</span>
                <span className="font-mono text-[11px] text-ink-3">{model}</span>
                {model === recommended && <span className="text-[11px] text-accent">{t("khuyên dùng", "おすすめ")}</span>}
              </label>
              <button
                type="button"
                title={words.tip}
                aria-label={words.name}
                disabled={model === current}
                onClick={() => setQuick(toggleQuickModel(quick, model))}
                className="px-1 text-accent disabled:opacity-60"
              >
                {isStarred(model, current, quick) ? "★" : "☆"}
              </button>
            </div>
          );
        })}
        {fetched !== null && shown.length === 0 && (
          <div className="px-2 py-1 text-ink-3">{t("Không có model nào khớp", "一致するモデルはありません")}</div>
        )}
      </div>
    </div>
  );
}
