// Whether a header, parameter or variable name reads as a credential: the name, lower-cased and
// with "-" and "_" dropped, contains one of a few words. The importers mark variables sensitive
// by this rule, so a name that is kept secret when imported is also kept from another origin.
const MARKS = ["authorization", "cookie", "password", "secret", "token", "apikey"];

export function isSensitiveName(name: string): boolean {
  const folded = name.replace(/[-_]/g, "").replace(/[A-Z]/g, (letter) => letter.toLowerCase());
  return MARKS.some((mark) => folded.includes(mark));
}
