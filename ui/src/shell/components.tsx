// The small building blocks every view uses, coloured only through the style tokens.
import type { ButtonHTMLAttributes, KeyboardEvent, ReactNode } from "react";
import { Minus, Square, X } from "lucide-react";
import { classNames, keyLabel } from "./desktop";
import { comboKeys } from "./keys";
import { useT } from "./store";

/** Press-and-focus feedback shared by every control. */
export const pressable =
  "transition-[color,background-color,border-color,transform] duration-150 ease-out active:scale-[0.98] " +
  "focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-accent " +
  "motion-reduce:transition-none motion-reduce:active:scale-100";

/** The text-input look. */
export const inputClass =
  "h-8 rounded-[6px] border border-line bg-surface px-2.5 text-[13px] text-ink placeholder:text-ink-3 " +
  "outline-none focus:border-accent";

export type ButtonVariant = "secondary" | "primary" | "accent" | "ghost" | "danger";
export type ButtonSize = "md" | "sm";

const VARIANTS: Record<ButtonVariant, string> = {
  secondary: "border border-line bg-surface text-ink hover:bg-hover",
  primary: "border border-transparent bg-ink text-window hover:opacity-90",
  accent: "border border-transparent bg-accent text-on-accent hover:bg-accent-hover",
  ghost: "border border-transparent bg-transparent text-ink-2 hover:bg-hover hover:text-ink",
  danger: "border border-transparent bg-bad text-white hover:opacity-90",
};

const SIZES: Record<ButtonSize, string> = {
  md: "h-8 px-3 text-[13px] gap-1.5",
  sm: "h-7 px-2.5 text-[12.5px] gap-1",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

export function Button({ variant = "secondary", size = "md", className, type = "button", ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      data-variant={variant}
      className={classNames(
        "inline-flex items-center justify-center rounded-[6px] font-medium whitespace-nowrap",
        "disabled:pointer-events-none disabled:opacity-50",
        pressable,
        VARIANTS[variant],
        SIZES[size],
        className,
      )}
      {...rest}
    />
  );
}

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  active?: boolean;
}

export function IconButton({ label, active = false, className, type = "button", ...rest }: IconButtonProps) {
  return (
    <button
      type={type}
      aria-label={label}
      title={label}
      aria-pressed={active || undefined}
      className={classNames(
        "inline-flex h-7 w-7 items-center justify-center rounded-[6px] text-ink-2 hover:bg-hover hover:text-ink",
        "disabled:pointer-events-none disabled:opacity-50",
        active && "bg-accent-soft text-accent",
        pressable,
        className,
      )}
      {...rest}
    />
  );
}

export function Kbd({ children }: { children: ReactNode }) {
  return (
    <kbd
      className={
        "inline-flex h-[18px] min-w-[18px] items-center justify-center rounded-[4px] border border-line " +
        "border-b-line-strong bg-surface px-1 font-sans text-[11px] leading-none text-ink-2"
      }
    >
      {children}
    </kbd>
  );
}

/** A shortcut text as key caps. */
export function Combo({ combo }: { combo: string }) {
  const keys = comboKeys(combo);
  return (
    <span className="inline-flex items-center gap-0.5">
      {keys.map((key, index) => (
        <Kbd key={index}>{keyLabel(key)}</Kbd>
      ))}
    </span>
  );
}

export interface SegmentedOption<T extends string> {
  value: T;
  label: ReactNode;
}

export function Segmented<T extends string>({
  options,
  value,
  onChange,
  label,
}: {
  options: SegmentedOption<T>[];
  value: T;
  onChange: (value: T) => void;
  label?: string;
}) {
  // One Tab stop, the checked radio (the first when none is); the arrow keys check the next or the
  // previous one, wrapping, and move the focus with it.
  const at = options.findIndex((option) => option.value === value);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
    if (!step || options.length === 0) return;
    event.preventDefault();
    const next = (Math.max(at, 0) + step + options.length) % options.length;
    onChange(options[next].value);
    event.currentTarget.querySelectorAll<HTMLButtonElement>("[role=radio]")[next]?.focus();
  };
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex rounded-[7px] bg-subtle p-0.5" onKeyDown={onKeyDown}>
      {options.map((option, index) => {
        const checked = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            role="radio"
            aria-checked={checked}
            tabIndex={checked || (at < 0 && index === 0) ? 0 : -1}
            onClick={() => onChange(option.value)}
            className={classNames(
              "h-7 rounded-[5px] px-3 text-[12.5px]",
              checked ? "bg-surface text-ink shadow-sm" : "text-ink-2 hover:text-ink",
              pressable,
            )}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}

export function Switch({
  checked,
  onChange,
  label,
  disabled,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={classNames(
        "relative inline-flex h-5 w-9 shrink-0 items-center rounded-full disabled:opacity-50",
        checked ? "bg-accent" : "bg-line-strong",
        pressable,
      )}
    >
      <span
        className={classNames(
          "absolute top-0.5 h-4 w-4 rounded-full bg-white shadow-sm transition-[left] duration-150 motion-reduce:transition-none",
          checked ? "left-[18px]" : "left-0.5",
        )}
      />
    </button>
  );
}

export function AppLogo({ size = 32, className }: { size?: number; className?: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" className={className} aria-hidden="true">
      <rect width="32" height="32" rx="8" fill="var(--accent)" />
      <text x="7" y="21" fontSize="14" fontWeight="700" fontFamily="Yu Gothic UI, Meiryo, sans-serif" fill="var(--accent-text)">
        あ
      </text>
      <text
        x="19"
        y="26"
        fontSize="10"
        fontWeight="700"
        fontFamily="Segoe UI, sans-serif"
        fill="var(--accent-text)"
        opacity="0.8"
      >
        A
      </text>
    </svg>
  );
}

export function WindowFrame({
  title,
  icon,
  onClose,
  children,
  className,
}: {
  title: ReactNode;
  icon?: ReactNode;
  onClose?: () => void;
  children: ReactNode;
  className?: string;
}) {
  const t = useT();
  return (
    <section
      className={classNames(
        "flex flex-col overflow-hidden rounded-[10px] border border-line bg-window shadow-window",
        className,
      )}
    >
      <header className="flex h-9 shrink-0 items-center gap-2 border-b border-line px-3 text-[12.5px] text-ink-2">
        {icon ?? <AppLogo size={16} />}
        <span className="flex-1 truncate">{title}</span>
        <span className="flex items-center gap-3 text-ink-3" aria-hidden="true">
          <Minus size={14} />
          <Square size={11} />
        </span>
        <IconButton label={t("Đóng cửa sổ", "ウィンドウを閉じる")} onClick={onClose}>
          <X size={14} />
        </IconButton>
      </header>
      <div className="min-h-0 flex-1">{children}</div>
    </section>
  );
}

export function ToastView({ text, dark }: { text: string; dark: boolean }) {
  return (
    <div className="pointer-events-none fixed inset-x-0 bottom-5 z-50 flex justify-center">
      <div
        role="status"
        className="anim-popup rounded-full px-4 py-2 text-[13px] shadow-popup"
        style={dark ? { background: "#eceef2", color: "#1b1d22" } : { background: "#1b1d22", color: "#fff" }}
      >
        {text}
      </div>
    </div>
  );
}
