import { createContext, useEffect, type ReactNode } from "react";

const DARK = Object.freeze({ theme: "dark" as const });

export const ThemeContext = createContext<{ readonly theme: "dark" }>(DARK);

/** The palette is dark only: mark the document once and never undo it. */
export function DarkThemeProvider({ children }: { children: ReactNode }) {
  useEffect(() => {
    document.documentElement.classList.add("dark");
    document.documentElement.style.colorScheme = "dark";
  }, []);
  return <ThemeContext.Provider value={DARK}>{children}</ThemeContext.Provider>;
}
