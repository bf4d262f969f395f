// Text helpers the pages share.

// The first `count` Unicode scalars of `text`. A cut by UTF-16 units can
// split a character outside the Basic Multilingual Plane and leave half of
// it, which no bridge admits as text.
export function leadingScalars(text, count) {
  return Array.from(text).slice(0, count).join("");
}
