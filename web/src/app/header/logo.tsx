/** The product mark; in the dark theme a filter lifts it off the dark header. */
export function Logo() {
  return (
    <img
      src="/favicon.svg"
      alt=""
      className="h-8 w-auto select-none dark:brightness-125 dark:hue-rotate-15"
      draggable={false}
    />
  )
}
