// The workspace's own tabs beside its documents, and the flags its ui keeps for each.

/** The cookies, settings and variables tabs. */
export type SpecialTab = "cookies" | "settings" | "variables";

/** The six flags of the special tabs, every tab closed and none shown. */
export const SPECIAL_TABS_CLOSED = {
  cookiesTabOpen: false,
  cookiesTabActive: false,
  settingsTabOpen: false,
  settingsTabActive: false,
  variablesTabOpen: false,
  variablesTabActive: false,
} as const;

/** The special tab shown, if any; settings before variables before cookies. */
export function specialTabOf(ui: {
  cookiesTabActive: boolean;
  settingsTabActive: boolean;
  variablesTabActive: boolean;
}): SpecialTab | null {
  if (ui.settingsTabActive) return "settings";
  if (ui.variablesTabActive) return "variables";
  if (ui.cookiesTabActive) return "cookies";
  return null;
}
