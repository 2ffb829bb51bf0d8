// Hands the page the one thing about GTK's high-contrast themes that WebKitGTK does not: it
// reports `prefers-contrast: more` for both HighContrast and HighContrastInverse, but a light
// colour scheme for the inverse (dark) one. The page's root element gets the class
// `hc-inverse` while that theme is in use. UI thread only.
#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace quorvel {

// Follows the theme for the view's life: set before any page script runs, and updated in the
// shown document when the theme changes.
void follow_contrast_theme(WebKitWebView* view);

}  // namespace quorvel
