// RFC 9110 tokens: header names, cookie names, authentication schemes.
const TOKEN = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;

export function isHttpToken(text: string): boolean {
  return TOKEN.test(text);
}
