import { isThemeName, type ThemeName } from "./page_state";

export const THEME_STORAGE_KEY = "tessellon.desktop.theme";
export const LIGHT_QUERY = "(prefers-color-scheme: light)";

/** The state's theme when it names one of ours, else the system's appearance. */
export function resolveTheme(requested: unknown, prefersLight: boolean): ThemeName {
  if (isThemeName(requested)) return requested;
  return prefersLight ? "paper" : "indigo";
}

export function systemPrefersLight(): boolean {
  try {
    return typeof window.matchMedia === "function" && window.matchMedia(LIGHT_QUERY).matches;
  } catch {
    return false;
  }
}

/** Remembers the applied theme for the next document's boot; storage may be refused. */
export function storeTheme(theme: ThemeName): void {
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // The next boot then falls back to the system's appearance.
  }
}
