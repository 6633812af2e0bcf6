/**
 * The last moment a stored date can name: the end of the year 9999, the largest an RFC 3339
 * text holds. A server may give a lifetime far longer (a cookie's Max-Age of 10^14 seconds, a
 * token's expires_in of 1e308); such a date is kept as this one, which reads the same to every
 * check of expiry, instead of a date JavaScript cannot write out at all.
 */
export const LATEST_DATE_MS = Date.UTC(9999, 11, 31, 23, 59, 59, 999);

/** The time, no later than the latest date a record holds. */
export function atMostLatestDate(ms: number): number {
  return Math.min(ms, LATEST_DATE_MS);
}
