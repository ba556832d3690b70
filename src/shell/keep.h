// A setting that a command switches for its own run goes back to its value
// when the scope ends, whichever way it ends (errors included).
#pragma once

template <class T> class keep_setting {
  public:
    explicit keep_setting(T& setting) : ref(setting), saved(setting) {}
    keep_setting(T& setting, T value) : ref(setting), saved(setting) { setting = value; }
    keep_setting(const keep_setting&) = delete;
    keep_setting& operator=(const keep_setting&) = delete;
    ~keep_setting() { ref = saved; }

  private:
    T& ref;
    T saved;
};

// The clean-up of an error (errtrap and its on_error hooks) runs before the
// stack unwinds, so it would still see a value that a keep_setting switched
// for a run. A value that the clean-up reads (the number of trees in memory
// and the sizes of trees, which the end of a search uses to convert the trees
// back to data numbering) is kept with keep_for_cleanup instead: errtrap puts
// it back before the hooks run, as well as when its scope ends. Only the
// values kept inside the innermost recovery frame (safecall) are put back: an
// error caught by an inner frame leaves the outer runs as they are.
class kept_value {
  public:
    kept_value(const kept_value&) = delete;
    kept_value& operator=(const kept_value&) = delete;

  protected:
    kept_value();
    ~kept_value();
    virtual void put_back() noexcept = 0;

  private:
    kept_value* below;                    // the value kept before this one
    int depth;                            // recovery frames open when it was kept
    friend void put_back_kept_values() noexcept;
};

// Puts back, innermost first, the values kept inside the innermost recovery
// frame (errtrap calls it before the on_error hooks).
void put_back_kept_values() noexcept;

template <class T> class keep_for_cleanup final : kept_value {
  public:
    explicit keep_for_cleanup(T& setting) : ref(setting), saved(setting) {}
    keep_for_cleanup(T& setting, T value) : ref(setting), saved(setting) { setting = value; }
    ~keep_for_cleanup() { ref = saved; }

  private:
    void put_back() noexcept override { ref = saved; }
    T& ref;
    T saved;
};
