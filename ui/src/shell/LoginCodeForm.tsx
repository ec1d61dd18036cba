// Where the user pastes the code that a vendor's sign-in page shows, while the sign-in tool waits for it.
import { useState, type FormEvent } from "react";
import { ExternalLink } from "lucide-react";
import { Button, inputClass } from "./components";
import { accountLoginCode, accountLoginOpen } from "./services/accounts";
import { useT } from "./store";

export interface SaidLine {
  n: number;
  message: string;
}

type SendState = "idle" | "sending" | "sent" | "failed";

export function LoginCodeForm({ name, said }: { name: string; said?: SaidLine | null }) {
  const t = useT();
  const [code, setCode] = useState("");
  const [state, setState] = useState<SendState>("idle");
  const [saidAtSend, setSaidAtSend] = useState(0);
  const newerSaid = state !== "idle" && said && said.n > saidAtSend ? said : null;
  const locked = state === "sending" || (state === "sent" && !newerSaid);

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (code.trim() === "" || locked) return;
    setSaidAtSend(said?.n ?? 0);
    setState("sending");
    accountLoginCode(code).then(
      () => setState("sent"),
      () => setState("failed"),
    );
  };

  return (
    <div className="flex flex-col gap-2 text-[12.5px]">
      <p className="text-ink-2">
        {t(
          `Nếu sau khi đăng nhập, trang ${name} hiện một mã, hãy sao chép mã đó và dán vào đây.`,
          `ログイン後に ${name} のページにコードが表示された場合は、コピーしてここに貼り付けてください。`,
        )}
      </p>
      <form className="flex gap-2" onSubmit={submit}>
        <input
          className={`${inputClass} min-w-0 flex-1 font-mono`}
          value={code}
          placeholder={t("Dán mã ở đây", "コードを貼り付け")}
          aria-label={t("Mã đăng nhập", "ログインコード")}
          spellCheck={false}
          autoComplete="off"
          onChange={(event) => {
            setCode(event.target.value);
            if (state !== "sending") setState("idle");
          }}
        />
        <Button type="submit" variant="accent" disabled={code.trim() === "" || locked}>
          {t("Xác nhận", "確定")}
        </Button>
      </form>
      {locked && <p className="text-ink-2">{t("Đang kiểm tra mã…", "コードを確認しています…")}</p>}
      {newerSaid && (
        <p className="text-bad" role="alert">
          {/invalid code/i.test(newerSaid.message)
            ? t(
                "Mã chưa đúng. Hãy sao chép đủ cả mã trên trang rồi dán lại.",
                "コードが正しくありません。ページのコードをすべてコピーして、もう一度貼り付けてください。",
              )
            : newerSaid.message}
        </p>
      )}
      {state === "failed" && !newerSaid && (
        <p className="text-bad" role="alert">
          {t("Không gửi được mã. Thử lại.", "コードを送信できませんでした。もう一度お試しください。")}
        </p>
      )}
      <button
        type="button"
        className="inline-flex w-fit items-center gap-1 text-accent hover:underline"
        onClick={() => void accountLoginOpen().catch(() => {})}
      >
        <ExternalLink size={12} aria-hidden="true" />
        {t("Mở lại trang đăng nhập", "ログインページをもう一度開く")}
      </button>
    </div>
  );
}
