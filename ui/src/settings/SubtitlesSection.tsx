// The meeting-subtitles settings: the switch, the speech-service key (or the cloud account that listens
// instead), the privacy notes and the notice for the other participants.
import { useEffect, useState, type FormEvent } from "react";
import { Check, Copy, KeyRound, Loader2 } from "lucide-react";
import { Button, Switch, inputClass } from "../shell/components";
import { classNames, platform, secretStoreName } from "../shell/desktop";
import { pickText } from "../shell/i18n";
import type { CloudAccount } from "../shell/cloudRecords";
import { SONIOX_CONSOLE, SONIOX_KEY_PREFIX } from "../shell/meetingRecords";
import type { Platform } from "../shell/platform";
import { cloudMe, listenMinutesLeft, listenText } from "../shell/services/cloud";
import { clipboardWrite, keySavedFrom, meetingKeySet, meetingKeyStatus } from "../shell/services/meetings";
import { useStore, useT } from "../shell/store";
import { Group, Row, useCountedRow, type RowSpec } from "./Layout";

/** What the other participants are told: Vietnamese first, then Japanese. */
export const PARTICIPANT_NOTICE = [
  "Mình đang dùng phụ đề dịch tự động (Tolvenmarch) trong cuộc họp này. Lời thoại được dịch vụ nhận dạng giọng nói chép lại, AI dịch, và lưu trên máy của mình.",
  "この会議では自動翻訳字幕（Tolvenmarch）を使っています。発言は音声認識サービスで文字にし、AI で翻訳して、私の PC に記録します。",
].join("\n");

export function subtitlesRows(language: string, on: Platform = platform): { main: RowSpec[]; key: RowSpec[]; privacy: RowSpec[] } {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  const privacy: RowSpec[] = [
    {
      label: t("Câu nghe được", "聞き取った発言"),
      hint: t(
        "Âm thanh chỉ gửi tới Soniox khi phụ đề đang bật; app không lưu âm thanh. Mỗi câu chép được gửi tới AI dịch bạn đang dùng để dịch, rồi lưu trên máy này trong tab Cuộc họp. Xóa được bất cứ lúc nào. Khi nghe qua Tolvenmarch, máy chủ Tolvenmarch chỉ cấp key và đếm số phút; âm thanh vẫn đi thẳng tới Soniox.",
        "音声は字幕がオンのときだけ Soniox に送られ、アプリは音声を保存しません。文字になった発言は一文ずつ、お使いの翻訳AIに送られて翻訳され、このPCの［会議］タブに保存されます。いつでも削除できます。Tolvenmarch 経由のときも、Tolvenmarch のサーバーはキーを渡して時間を数えるだけで、音声は直接 Soniox に送られます。",
      ),
    },
  ];
  if (on === "linux") {
    privacy.push({
      label: t("Chia sẻ màn hình", "画面共有"),
      hint: t(
        "Trên Linux, người xem màn hình bạn chia sẻ cũng thấy thanh phụ đề. Muốn giấu phụ đề thì chia sẻ một cửa sổ thay vì cả màn hình.",
        "Linux では、画面を共有すると相手にも字幕バーが見えます。字幕を見せたくないときは、画面全体ではなくウィンドウを共有してください。",
      ),
    });
  }
  privacy.push({
    label: t("Báo cho người dự họp", "参加者へのお知らせ"),
    hint: t(
      "Nhiều hợp đồng NDA và quy định công ty yêu cầu báo cho người dự họp khi lời thoại được ghi lại hoặc gửi ra ngoài. Bạn tự chịu trách nhiệm xin phép. Câu báo có cả tiếng Việt và tiếng Nhật, để dán vào chat cuộc họp.",
      "多くの NDA や社内規程では、発言を記録したり外部に送ったりするときに参加者へ知らせることが求められます。許可を得るのはご自身の責任です。お知らせはベトナム語と日本語の両方で、会議のチャットに貼り付けられます。",
    ),
  });
  return {
    main: [
      {
        label: t("Bật phụ đề cuộc họp (thử nghiệm)", "会議字幕を使う（試験中）"),
        hint: t(
          'Thêm mục "Phụ đề cuộc họp" vào menu khay và tab Cuộc họp. App chỉ nghe khi bạn bật phụ đề từ menu khay.',
          "トレイメニューに「会議字幕」、メイン画面に［会議］タブを追加します。字幕はトレイメニューからオンにしたときだけ聞き取ります。",
        ),
      },
    ],
    key: [{ label: t("Key Soniox", "Soniox のキー") }],
    privacy,
  };
}

type Loaded<T> = { state: "loading" } | { state: "done"; value: T };

/** The status line of the key row, with whether its check mark shows and in which colour. */
export function keyStatusLine(
  saved: boolean,
  account: CloudAccount | null,
  hotkey: string,
  t: (vi: string, ja: string) => string,
): { text: string; mark: "good" | "warn" | null } {
  if (!saved && account) {
    return {
      text:
        t(`Phụ đề nghe qua Tolvenmarch (${account.email}), không cần key riêng. `, `字幕は Tolvenmarch（${account.email}）で聞き取ります。キーは不要です。`) +
        listenText(account, t),
      mark: listenMinutesLeft(account) > 0 ? "good" : "warn",
    };
  }
  if (saved) {
    return {
      text: t(
        `Đã có key Soniox. Khi họp, nhấn ${hotkey} hoặc bật phụ đề từ menu khay.`,
        `Soniox のキーは保存済みです。会議中に ${hotkey} を押すか、トレイメニューから字幕をオンにしてください。`,
      ),
      mark: "good",
    };
  }
  return {
    text: t(
      `Phụ đề nghe qua Soniox, bằng key Soniox của bạn. Tạo key tại ${SONIOX_CONSOLE}, hoặc đăng nhập Tolvenmarch trong Cài đặt > AI dịch để không cần key.`,
      `字幕は Soniox で聞き取ります。ご自身の Soniox キーを ${SONIOX_CONSOLE} で作成するか、［設定］>［翻訳AI］で Tolvenmarch にログインすればキーは不要です。`,
    ),
    mark: null,
  };
}

/** The error line after a refused save. */
export function keyErrorLine(error: unknown, t: (vi: string, ja: string) => string): string {
  if (error === "invalid_key") {
    return t("Soniox không nhận key này. Kiểm tra lại key rồi lưu lần nữa.", "Soniox がこのキーを受け付けませんでした。キーを確認して、もう一度保存してください。");
  }
  return t(`Không kiểm tra được key: ${String(error)}`, `キーを確認できませんでした: ${String(error)}`);
}

function KeyRow({ label }: { label: string }) {
  const t = useT();
  const { settings, showToast } = useStore();
  const [saved, setSaved] = useState<Loaded<boolean>>({ state: "loading" });
  const [account, setAccount] = useState<Loaded<CloudAccount | null>>({ state: "loading" });
  const [formOpen, setFormOpen] = useState(false);
  const [typed, setTyped] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useCountedRow(true);

  useEffect(() => {
    let shown = true;
    meetingKeyStatus().then(
      (answer) => shown && setSaved({ state: "done", value: keySavedFrom(answer) }),
      () => shown && setSaved({ state: "done", value: false }),
    );
    cloudMe().then(
      (answer) => shown && setAccount({ state: "done", value: answer ?? null }),
      () => shown && setAccount({ state: "done", value: null }),
    );
    return () => {
      shown = false;
    };
  }, []);

  if (saved.state === "loading" || account.state === "loading") {
    return (
      <div className="px-4 py-3" data-row={label}>
        <Loader2 size={16} className="animate-spin text-ink-3" aria-label={t("Đang tải", "読み込み中")} />
      </div>
    );
  }

  const cloudListening = !saved.value && account.value !== null;
  const status = keyStatusLine(saved.value, account.value, settings.hotkeys?.subtitles ?? "", t);
  const blank = typed.trim() === "";

  const save = async (key: string) => {
    setSaving(true);
    setError(null);
    try {
      await meetingKeySet(key);
      const stored = key.trim() !== "";
      setSaved({ state: "done", value: stored });
      setTyped("");
      const store = secretStoreName(settings.language);
      showToast(stored ? t(`Đã lưu key Soniox vào ${store}`, `Soniox のキーを${store}に保存しました`) : t("Đã xóa key Soniox", "Soniox のキーを削除しました"));
    } catch (refusal) {
      setError(keyErrorLine(refusal, t));
    } finally {
      setSaving(false);
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!blank && !saving) void save(typed);
  };

  return (
    <div className="flex flex-col gap-2 px-4 py-3" data-row={label}>
      <p className="flex items-start gap-2" data-key-status>
        {status.mark && (
          <Check size={15} aria-hidden data-mark={status.mark} className={classNames("mt-0.5 shrink-0", status.mark === "good" ? "text-good" : "text-warn")} />
        )}
        <span>{status.text}</span>
      </p>
      {cloudListening && !formOpen ? (
        <button type="button" className="inline-flex items-center gap-1 self-start text-accent hover:underline" onClick={() => setFormOpen(true)}>
          <KeyRound size={14} aria-hidden />
          {t("Dùng key Soniox riêng", "自分の Soniox キーを使う")}
        </button>
      ) : (
        <form className="flex items-center gap-2" onSubmit={submit}>
          <label className="relative flex-1">
            <KeyRound size={14} className="absolute top-2.5 left-2 text-ink-3" aria-hidden />
            <input
              type="password"
              autoComplete="off"
              aria-label={label}
              className={classNames(inputClass, "w-full pl-7")}
              placeholder={saved.value ? t("•••••••• (đã lưu, nhập để thay)", "••••••••（保存済み、入力すると置き換え）") : `${SONIOX_KEY_PREFIX}…`}
              value={typed}
              onChange={(event) => setTyped(event.target.value)}
            />
          </label>
          {!blank ? (
            <Button type="submit" variant="primary" disabled={saving}>
              {saving && <Loader2 size={14} className="animate-spin" aria-hidden />}
              {t("Lưu", "保存")}
            </Button>
          ) : (
            saved.value && (
              <Button variant="danger" disabled={saving} onClick={() => void save("")}>
                {t("Xóa", "削除")}
              </Button>
            )
          )}
        </form>
      )}
      {error && <p className="text-bad" role="alert">{error}</p>}
    </div>
  );
}

export function SubtitlesSection({ name }: { name: string }) {
  const t = useT();
  const { settings, updateSettings, showToast } = useStore();
  const rows = subtitlesRows(settings.language);
  const on = settings.meetingSubtitles === true;
  const notice = rows.privacy[rows.privacy.length - 1];
  const copyNotice = () =>
    clipboardWrite(PARTICIPANT_NOTICE).then(
      () => showToast(t("Đã sao chép câu báo", "お知らせをコピーしました")),
      (error) => showToast(t(`Không sao chép được: ${String(error)}`, `コピーできませんでした: ${String(error)}`)),
    );
  return (
    <>
      <Group
        title={t("Phụ đề cuộc họp", "会議字幕")}
        sectionName={name}
        rows={rows.main}
        hint={t(
          "Phụ đề dịch tiếng Nhật và tiếng Việt cho cuộc họp trên Teams, Zoom, Slack, hiện ngay trên màn hình của bạn.",
          "Teams・Zoom・Slack の会議で、日本語とベトナム語の翻訳字幕を画面に表示します。",
        )}
      >
        <Row {...rows.main[0]}>
          <Switch checked={on} onChange={(meetingSubtitles) => updateSettings({ meetingSubtitles })} label={t("Bật phụ đề cuộc họp", "会議字幕を使う")} />
        </Row>
      </Group>
      {on && (
        <>
          <Group
            title={t("Nghe qua Soniox", "Soniox で聞き取り")}
            sectionName={name}
            rows={rows.key}
            hint={t(
              "Âm thanh của ứng dụng họp được gửi thẳng từ máy này tới Soniox để chép lời, rồi mỗi câu được dịch bằng AI dịch bạn đang dùng.",
              "会議アプリの音声は、このPCから直接 Soniox に送られて文字になり、一文ずつ、お使いの翻訳AIで翻訳されます。",
            )}
          >
            <KeyRow label={rows.key[0].label} />
          </Group>
          <Group title={t("Quyền riêng tư", "プライバシー")} sectionName={name} rows={rows.privacy}>
            {rows.privacy.slice(0, -1).map((row) => (
              <Row key={row.label} {...row} />
            ))}
            <Row {...notice}>
              <Button size="sm" onClick={() => void copyNotice()}>
                <Copy size={13} aria-hidden />
                {t("Sao chép câu báo", "お知らせをコピー")}
              </Button>
            </Row>
          </Group>
        </>
      )}
    </>
  );
}
