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
