import { describe, expect, it } from "vitest";
import { createWorkspaceUi } from "@/model/workspace";
import {
  arrowTarget,
  dragTargetIndex,
  keyboardReorderTarget,
  moveTabDrag,
  startTabDrag,
  stripTabs,
  tabTranslation,
  type TabBox,
} from "./tab-order";

describe("tab order", () => {
  it("lists documents, then the open workspace tabs as cookies, variables, settings, then application tabs", () => {
    const ui = {
      ...createWorkspaceUi(["a", "b"]),
      settingsTabOpen: true,
      cookiesTabOpen: true,
      variablesTabOpen: true,
    };
    expect(stripTabs(ui, ["release-notes"]).map((t) => t.id)).toEqual([
      "a",
      "b",
      "workspace-cookies-tab",
      "workspace-variables-tab",
      "workspace-settings-tab",
      "release-notes",
    ]);
    expect(stripTabs({ ...ui, cookiesTabOpen: false, variablesTabOpen: false }, []).map((t) => t.id)).toEqual([
      "a",
      "b",
      "workspace-settings-tab",
    ]);
  });

  it.each([
    [["a", "b", "c"], "a", -1, null],
    [["a", "b", "c"], "a", 1, "b"],
    [["a", "b", "c"], "c", 1, null],
    [["a", "b", "c"], "c", -1, "b"],
    [["a"], "a", 1, null],
    [["a"], "a", -1, null],
    [["a", "b"], "gone", 1, null],
  ] as const)("Alt+Shift+Arrow in %j on %j by %d takes the place of %j", (open, id, step, expected) => {
    expect(keyboardReorderTarget(open, id, step)).toBe(expected);
  });

  it.each([
    [4, 3, "ArrowRight", 0],
    [4, 0, "ArrowLeft", 3],
    [4, 1, "ArrowRight", 2],
    [4, 2, "Home", 0],
    [4, 1, "End", 3],
    [4, 1, "ArrowUp", null],
    [1, 0, "ArrowRight", 0],
    [0, 0, "Home", null],
  ] as const)("of %d tabs, at %d, %s goes to %j", (count, index, key, expected) => {
    expect(arrowTarget(count, index, key)).toBe(expected);
  });
});

/** Tabs laid side by side from x = 0 with a gap of 4 between them. */
function row(...widths: number[]): TabBox[] {
  let left = 0;
  return widths.map((width, at) => {
    const box = { id: `t${at}`, left, right: left + width, width };
    left += width + 4;
    return box;
  });
}

describe("dragging a tab", () => {
  const list = (boxes: TabBox[]) => ({ left: 0, right: boxes.at(-1)!.right });

  it("starts only on a measured tab, with its width and the gap as the room its neighbours make", () => {
    const boxes = row(100, 60, 80);
    expect(startTabDrag(boxes, "missing", 1, 10, 4, list(boxes))).toBeNull();
    expect(startTabDrag(boxes, "t0", 1, 10, 4, list(boxes))).toMatchObject({
      source: 0,
      shift: 104,
      least: 0,
      greatest: 148,
    });
    // The last tab measures its gap to the left neighbour; a lone tab has none.
    expect(startTabDrag(boxes, "t2", 1, 10, 4, list(boxes))).toMatchObject({
      source: 2,
      shift: 84,
      least: -168,
      greatest: 0,
    });
    expect(startTabDrag(row(90), "t0", 1, 0, 4, { left: 0, right: 90 })).toMatchObject({
      shift: 90,
      least: 0,
      greatest: 0,
    });
  });

  it("stays a click below the activation distance, then follows the pointer within the list", () => {
    const boxes = row(100, 60, 80);
    const start = startTabDrag(boxes, "t1", 1, 200, 4, list(boxes))!;
    expect(moveTabDrag(start, boxes, 203)).toBe(start);
    expect(moveTabDrag(start, boxes, 196)).toMatchObject({ moved: true, offset: -4 });
    expect(moveTabDrag(start, boxes, 1000)).toMatchObject({ offset: list(boxes).right - boxes[1]!.right });
    expect(moveTabDrag(start, boxes, -1000)).toMatchObject({ offset: -boxes[1]!.left });
    // Once moving, coming back within the distance keeps dragging.
    const moving = moveTabDrag(start, boxes, 210);
    expect(moveTabDrag(moving, boxes, 201)).toMatchObject({ moved: true, offset: 1 });
  });

  it.each([
    // A narrower neighbour (40 wide, from 104) gives way once the leading edge passes its middle, 124.
    ["past a narrower neighbour's middle", [100, 40, 100], 0, 23, 0],
    ["past a narrower neighbour's middle", [100, 40, 100], 0, 24, 1],
    // A wider neighbour (200 wide, from 44) gives way once the edge is half the dragged width (20) into it.
    ["half the dragged width into a wider neighbour", [40, 200, 100], 0, 23, 0],
    ["half the dragged width into a wider neighbour", [40, 200, 100], 0, 24, 1],
    ["over two neighbours", [40, 40, 40, 40], 0, 111, 2],
    ["over three neighbours", [40, 40, 40, 40], 0, 112, 3],
    ["leftwards past a neighbour's middle", [60, 60, 60], 2, -93, 1],
    ["leftwards past two neighbours", [60, 60, 60], 2, -98, 0],
    ["leftwards not yet", [60, 60, 60], 2, -33, 2],
    ["no offset", [60, 60], 0, 0, 0],
  ])("lands %s", (_name, widths, source, offset, expected) => {
    expect(dragTargetIndex(row(...widths), source, offset)).toBe(expected);
  });

  it("moves the dragged tab by its offset and its neighbours between source and target by the room", () => {
    const boxes = row(60, 60, 60, 60);
    const right = moveTabDrag(startTabDrag(boxes, "t1", 1, 0, 4, list(boxes))!, boxes, 90);
    expect(right.target).toBe(2);
    expect(boxes.map((_, at) => tabTranslation(right, at))).toEqual([0, 90, -64, 0]);
    const left = moveTabDrag(startTabDrag(boxes, "t2", 1, 0, 4, list(boxes))!, boxes, -120);
    expect(left.target).toBe(0);
    expect(boxes.map((_, at) => tabTranslation(left, at))).toEqual([64, 64, -120, 0]);
    expect(boxes.map((_, at) => tabTranslation(null, at))).toEqual([0, 0, 0, 0]);
  });

  it("cannot move a lone tab anywhere", () => {
    const boxes = row(90);
    const lone = moveTabDrag(startTabDrag(boxes, "t0", 1, 0, 4, { left: 0, right: 300 })!, boxes, 200);
    expect(lone.target).toBe(0);
  });
});
