#pragma once
// A cast that tests the usual exact class first. Code that meets objects by the thousand (a map
// load's objects, their partition entries and collections) asks the same cast again and again,
// and a cast across or down a class tree with several bases costs some hundred instructions where
// one type comparison settles it.

#include <typeinfo>

namespace kvr {

// AObject as TTarget, or nil (what dynamic_cast answers): tested for its usual class TExact first.
template <class TTarget, class TExact, class TSource>
TTarget* ExactFirstCast(TSource* AObject) {
  if (AObject && typeid(*AObject) == typeid(TExact)) return static_cast<TExact*>(AObject);
  return dynamic_cast<TTarget*>(AObject);
}

}  // namespace kvr
