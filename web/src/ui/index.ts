// The kit. The code editors' shared parts (theme, highlighting, grammars) are not here but in
// ./code-editor, which only modules fetched on first use import: through this file they would
// put CodeMirror into the script the window starts with.
export { Button, buttonVariants, type ButtonProps } from "./button";
export { Checkbox, type CheckboxProps } from "./checkbox";
export { Collapsible, type CollapsibleProps } from "./collapsible";
export { FIELD_LABEL, FormField, type FieldIds, type FormFieldProps } from "./form-field";
export { Input, inputVariants, type InputProps } from "./input";
export { JsonPreview } from "./deferred";
export type { JsonPreviewProps } from "./json-preview";
export {
  Menu,
  MENU_ITEM,
  MENU_PANEL,
  MenuGroup,
  MenuItem,
  MenuRadioItem,
  MenuSeparator,
  SubMenu,
  type MenuItemProps,
  type MenuProps,
} from "./menu";
export { methodColor } from "./method-color";
export { ModalDialog, type ModalDialogProps } from "./modal-dialog";
export { NamePromptDialog, type NamePromptDialogProps } from "./name-prompt-dialog";
export { PANEL_FAILED, PanelBoundary, type PanelBoundaryProps } from "./panel-boundary";
export { NotificationCard, type NotificationCardProps, type NotificationVariant } from "./notification-card";
export { Popover, PopoverAnchor, PopoverContainerProvider, PopoverContent, PopoverTrigger } from "./popover";
export { RevealButton, type RevealButtonProps } from "./reveal-button";
export { SecretInput, type SecretInputProps } from "./secret-input";
export { Select, type SelectOption, type SelectProps } from "./select";
export { keyLabel, ShortcutHint, ShortcutKey, type ShortcutHintProps } from "./shortcut-hint";
export { SegmentedSwitch, type SegmentedSwitchOption, type SegmentedSwitchProps } from "./segmented-switch";
export { Switch, type SwitchProps } from "./switch";
export { TabList, type TabListProps, type TabOption } from "./tab-list";
export { TabStateScope, TabViewStateStore, useClearTabState, useTabState, type TabScope } from "./tab-state";
export { Tooltip, type TooltipProps } from "./tooltip";
export {
  BOTTOM_STRIP_HEIGHT,
  ToastProvider,
  useBottomStrip,
  useToast,
  type Notification,
  type ToastApi,
} from "./toast";
export { deferredView, type DeferredViewOptions, VIEW_LOAD_FAILED, ViewLoading } from "./deferred-view";
