// How soon the editors offer completion while one types: soon enough to follow the typing,
// late enough not to ask the worker on every keystroke of a fast typist.
export const COMPLETION_TYPING_DELAY_MS = 50;
