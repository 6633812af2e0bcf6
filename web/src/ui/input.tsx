import { cva, type VariantProps } from "class-variance-authority";
import { forwardRef, type InputHTMLAttributes } from "react";
import { mergeClassNames } from "@/lib/class-names";

/** Shared by every text field that must line up with an Input (template overlays too). */
export const inputVariants = cva(
  "flex h-control-lg w-full rounded-ui-lg border px-ui-3 font-ui text-ui-md text-content-primary outline-none placeholder:text-content-tertiary disabled:cursor-not-allowed disabled:opacity-ui-disabled",
  {
    variants: {
      variant: {
        surface: "border-border-subtle bg-yorl-elevated",
        transparent: "border-transparent bg-transparent",
      },
    },
    defaultVariants: { variant: "surface" },
  },
);

export interface InputProps extends InputHTMLAttributes<HTMLInputElement>, VariantProps<typeof inputVariants> {}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input({ variant, className, ...props }, ref) {
  return <input ref={ref} className={mergeClassNames(inputVariants({ variant }), className)} {...props} />;
});
Input.displayName = "Input";
