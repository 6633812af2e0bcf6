// How a failure reaches the user: the native half answers a refused command with one sentence
// written for the user, and the interface shows that sentence unchanged.

/**
 * A command the native half refused. Its message is the sentence the command answered with,
 * meant for the user as it stands.
 */
export class CommandError extends Error {
  override readonly name = "CommandError";
  constructor(
    message: string,
    readonly command: string,
  ) {
    super(message);
  }
}

/**
 * The sentence to show for a failure: an error's message, a rejection that is plain text as it
 * is, else the fallback. Empty messages fall back too, so the user never sees a blank alert.
 */
export function errorMessage(error: unknown, fallback: string): string {
  if (error instanceof Error) return error.message !== "" ? error.message : fallback;
  if (typeof error === "string" && error !== "") return error;
  return fallback;
}

/**
 * A failure as a load error shows it: an error of the interface with its kind ("TypeError: …"),
 * the sentence of a refused command and plain text as they are.
 */
export function failureWithKind(error: unknown): string {
  if (error instanceof CommandError) return error.message;
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return errorMessage(error, String(error));
}

/** The sentence for a failure with no better fallback than the failure's own text. */
export function failureText(error: unknown): string {
  return errorMessage(error, String(error));
}
