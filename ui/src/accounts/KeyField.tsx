// The password field of an API key, as the first-run guide and the AI settings show it.
import { KeyRound } from "lucide-react";
import { inputClass } from "../shell/components";
import { classNames } from "../shell/desktop";
import { useT } from "../shell/store";

export function KeyField({ short, saved, hint, value, onChange }: { short: string; saved: boolean; hint: string; value: string; onChange: (value: string) => void }) {
  const t = useT();
  return (
    <div className="relative flex-1">
      <KeyRound size={16} className="absolute top-2 left-2 text-ink-3" aria-hidden />
      <input
        type="password"
        className={classNames(inputClass, "w-full pl-8")}
        aria-label={t(`API key ${short}`, `${short} の APIキー`)}
        placeholder={saved ? t("•••••••• (đã lưu, nhập để thay)", "••••••••（保存済み、入力すると置き換え）") : hint}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
    </div>
  );
}
