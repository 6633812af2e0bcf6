import { Slot } from "@radix-ui/react-slot";
import { cva, type VariantProps } from "class-variance-authority";
import { forwardRef, type ButtonHTMLAttributes } from "react";
import { mergeClassNames } from "@/lib/class-names";

const brand = "bg-action-brand text-content-primary shadow-button hover:bg-action-brand-hover";

export const buttonVariants = cva(
  "ui-focus-ring inline-flex shrink-0 items-center justify-center gap-ui-2 whitespace-nowrap rounded-ui-md font-ui transition-colors duration-ui-fast disabled:pointer-events-none disabled:opacity-ui-disabled",
  {
    variants: {
      variant: {
        default: brand,
        brand,
        http: "bg-action-emerald text-yorl-base shadow-button hover:bg-action-emerald-hover",
        graphql: "bg-action-graphql text-yorl-base shadow-button hover:bg-action-graphql-hover",
        secondary:
          "border border-border-subtle bg-yorl-elevated text-content-secondary hover:bg-yorl-highlight hover:text-content-primary",
        toolbar: "border border-border-default bg-yorl-highlight text-content-primary hover:bg-yorl-muted",
        ghost: "text-content-secondary hover:bg-yorl-highlight hover:text-content-primary",
      },
      size: {
        default: "h-control-md px-ui-3 text-ui-md",
        sm: "h-control-sm px-ui-2 text-ui-sm",
        xs: "h-control-xs px-ui-1 text-ui-2xs",
        lg: "h-control-lg px-ui-3 text-ui-lg",
        icon: "size-control-sm text-ui-md",
      },
      weight: {
        normal: "font-normal",
        medium: "font-medium",
      },
    },
    defaultVariants: { variant: "default", size: "default", weight: "medium" },
  },
);

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement>, VariantProps<typeof buttonVariants> {
  /** Gives the classes and attributes to the single child instead (a link that looks like a button). */
  asChild?: boolean;
}

// No default `type`: inside a form a Button submits unless the caller says "button".
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant, size, weight, asChild = false, className, ...props },
  ref,
) {
  const Component = asChild ? Slot : "button";
  return (
    <Component ref={ref} className={mergeClassNames(buttonVariants({ variant, size, weight }), className)} {...props} />
  );
});
Button.displayName = "Button";
