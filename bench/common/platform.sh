# Shared by the whole-process benches (sourced): the local test platform and a home of its own.
# The caller sets `fp` (the fakeplatform binary) and `work` (a scratch folder).

# Starts the platform with the routes file; sets `fp_pid` and `url` (its http URL).
bench_start_platform() {
  rm -f "$work/ports.json"
  "$fp" --routes "$1" --port-file "$work/ports.json" >/dev/null 2>&1 &
  fp_pid=$!
  for _ in $(seq 600); do [ -s "$work/ports.json" ] && break; sleep 0.05; done
  url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http_url"])' "$work/ports.json")
}

# A clean HOME in the scratch folder, the configuration's key beside it, no proxies.
bench_isolated_home() {
  export HOME="$work/home" TESSEL_ENCRYPTION_KEY_PATH="$work/key"
  mkdir -p "$HOME"
  echo "bench passphrase" >"$work/key"
  unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
}
