// What a view that is not built yet shows: its name and a plain sentence, nothing pretending to work.
import { useT } from "./store";

export function Placeholder({ name }: { name: string }) {
  const t = useT();
  return (
    <div className="flex h-full items-center justify-center bg-window p-6 text-center" data-placeholder={name}>
      <div className="max-w-sm">
        <div className="text-[15px] font-semibold text-ink">{name}</div>
        <p className="mt-1 text-[13px] text-ink-2">
          {t("Phần này chưa được xây dựng trong bản này.", "この画面はまだ作られていません。")}
        </p>
      </div>
    </div>
  );
}
