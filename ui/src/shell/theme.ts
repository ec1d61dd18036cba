// The resolved theme ("system" follows the desktop's dark-mode setting live) and the root attributes.
import { useEffect, useState } from "react";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemDark(): boolean {
  return typeof window !== "undefined" && !!window.matchMedia?.(DARK_QUERY).matches;
}

export function resolveTheme(theme: string, prefersDark: boolean): "dark" | "light" {
  if (theme === "dark" || theme === "light") return theme;
  return prefersDark ? "dark" : "light";
}

export function useResolvedTheme(theme: string): "dark" | "light" {
  const [dark, setDark] = useState(systemDark);
  useEffect(() => {
    const query = window.matchMedia?.(DARK_QUERY);
    if (!query) return;
    const follow = () => setDark(query.matches);
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, []);
  return resolveTheme(theme, dark);
}

/** Writes the theme (or removes it) and the language onto the root element. */
export function useRootAttributes(theme: "dark" | "light" | null, language: string): void {
  useEffect(() => {
    const root = document.documentElement;
    if (theme) root.setAttribute("data-theme", theme);
    else root.removeAttribute("data-theme");
  }, [theme]);
  useEffect(() => {
    document.documentElement.setAttribute("lang", language);
  }, [language]);
}

/** Resolves the theme setting, writes it and the language onto the root element, and returns the theme. */
export function useThemedRoot(theme: string, language: string): "dark" | "light" {
  const resolved = useResolvedTheme(theme);
  useRootAttributes(resolved, language);
  return resolved;
}
