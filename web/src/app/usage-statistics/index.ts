export {
  CONSENT_BANNER_TEXT,
  CONSENT_SAVE_FAILED,
  CONSENT_SETTINGS_TEXT,
  UsageStatisticsConsent,
  useUsageStatisticsStatus,
} from "./usage-statistics-consent";
export { UsageStatisticsSettings } from "./usage-statistics-settings";
export { ACTIVITY_INTERVAL_MS, trackActivity, UsageActivityTracker } from "./usage-activity-tracker";
export { USAGE_STATISTICS_MODULES, usageStatisticsModules } from "./usage-statistics-module";
