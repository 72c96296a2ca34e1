# Sourced by the checks on the published files: lay_inputs DIR puts into the
# current directory the two inputs from DIR (ken_all.zip and jigyosyo.zip
# unpacked, or KEN_ALL.CSV and JIGYOSYO.CSV as they unpack) and an empty
# result.
lay_inputs() {
  if [ -f "$1/KEN_ALL.CSV" ]; then
    cp "$1/KEN_ALL.CSV" "$1/JIGYOSYO.CSV" .
  else
    cmake -E tar xf "$1/ken_all.zip"
    cmake -E tar xf "$1/jigyosyo.zip"
  fi
  mkdir result
}
