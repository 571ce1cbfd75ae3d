// Views that are not on the first screen load their code when they are first shown, so the page
// parses and runs only what its first paint needs.

import { useEffect, useState, type ComponentType } from "react";
import { flushSync } from "react-dom";

// A component that shows nothing until the code of the component `load` resolves to has arrived,
// then that component with the same props; once loaded, every later mount shows it at once. It
// waits with its own state rather than through Suspense: a Suspense boundary holds back content
// that arrives just after its fallback for a while, and a view should appear as soon as its code
// is there. The view is then shown synchronously, as a click shows a view whose code is loaded:
// its effects (the content it puts into an editor, the calls it starts) have run before anything
// else may act on it. A load that fails leaves the place empty; the next mount tries again.
export function lazy_view<Props extends object>(load: () => Promise<ComponentType<Props>>): ComponentType<Props> {
  let loaded: ComponentType<Props> | null = null;
  let loading: Promise<ComponentType<Props>> | null = null;
  return function LazyView(props: Props) {
    const [View, setView] = useState<ComponentType<Props> | null>(() => loaded);
    useEffect(() => {
      if (View) return;
      let live = true;
      loading ??= load().then(
        (component) => (loaded = component),
        (error: unknown) => {
          loading = null;
          throw error;
        },
      );
      loading.then(
        (component) => live && flushSync(() => setView(() => component)),
        () => undefined,
      );
      return () => {
        live = false;
      };
    }, [View]);
    return View ? <View {...props} /> : null;
  };
}
