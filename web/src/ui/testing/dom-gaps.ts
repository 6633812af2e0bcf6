// What jsdom lacks and the kit relies on: modal dialogs (showModal, close, and Escape firing
// "cancel" as browsers do), ResizeObserver, which the popover positioning uses, Blob.text and
// Blob.arrayBuffer.

export function fillDomGaps(): void {
  const proto = HTMLDialogElement.prototype as HTMLDialogElement & { __yorlPolyfill?: true };
  if (typeof proto.showModal !== "function") {
    const onKeyDown = function (this: HTMLDialogElement, event: KeyboardEvent) {
      if (event.key !== "Escape" || !this.open) return;
      const cancel = new Event("cancel", { cancelable: true });
      if (this.dispatchEvent(cancel)) this.close();
    };
    proto.showModal = function (this: HTMLDialogElement) {
      if (this.open) return;
      this.setAttribute("open", "");
      this.addEventListener("keydown", onKeyDown);
    };
    proto.show = proto.showModal;
    proto.close = function (this: HTMLDialogElement) {
      if (!this.open) return;
      this.removeAttribute("open");
      this.removeEventListener("keydown", onKeyDown);
      this.dispatchEvent(new Event("close"));
    };
  }
  if (typeof globalThis.ResizeObserver === "undefined") {
    globalThis.ResizeObserver = class {
      observe() {}
      unobserve() {}
      disconnect() {}
    };
  }
  // Blob.text, which reading a dropped file uses, through the FileReader jsdom does have.
  if (typeof Blob.prototype.text !== "function") {
    Blob.prototype.text = function (this: Blob) {
      return new Promise<string>((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(typeof reader.result === "string" ? reader.result : "");
        reader.onerror = () => reject(reader.error ?? new Error("read failed"));
        reader.readAsText(this);
      });
    };
  }
  // Blob.arrayBuffer, which sending a request body uses, the same way.
  if (typeof Blob.prototype.arrayBuffer !== "function") {
    Blob.prototype.arrayBuffer = function (this: Blob) {
      return new Promise<ArrayBuffer>((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result as ArrayBuffer);
        reader.onerror = () => reject(reader.error ?? new Error("read failed"));
        reader.readAsArrayBuffer(this);
      });
    };
  }
}

/**
 * Pointer and drag events with their coordinates: jsdom has neither constructor, so events made
 * for tests would otherwise lose clientX and clientY. The drag data stays the test's own.
 */
export function fillPointerAndDragEvents(): void {
  const scope = window as unknown as Record<string, unknown>;
  if (typeof scope.PointerEvent === "undefined") {
    class PointerEventGap extends MouseEvent {
      readonly pointerId: number;
      constructor(type: string, init: PointerEventInit = {}) {
        super(type, init);
        this.pointerId = init.pointerId ?? 1;
      }
    }
    scope.PointerEvent = PointerEventGap;
    (globalThis as Record<string, unknown>).PointerEvent = PointerEventGap;
  }
  if (typeof scope.DragEvent === "undefined") {
    class DragEventGap extends MouseEvent {}
    scope.DragEvent = DragEventGap;
    (globalThis as Record<string, unknown>).DragEvent = DragEventGap;
  }
}

/**
 * The rectangles of a text range, which jsdom does not measure: a code editor draws its
 * selection from them and would log a fault for every selection without them. They are empty.
 */
export function fillTextRangeRects(): void {
  if (typeof Range.prototype.getClientRects !== "function") {
    Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
    Range.prototype.getBoundingClientRect = () => new DOMRect();
  }
}
