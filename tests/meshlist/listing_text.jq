# The text listing that a JSON listing of meshlist stands for, names as
# UTF-8: run with `jq -j -f listing_text.jq`. The tests compare it with the
# text listing of the same file.
def pad($width): tostring | (" " * ($width - length)) + .;
def plain: map(" \(.)") | add // "";
def bracketed: map(" [\(.)]") | add // "";
def values_after($unbracketed): (.values // []) | (.[:$unbracketed] | plain) + (.[$unbracketed:] | bracketed);
def colour: if has("colour") then " colour=\(.colour)" else "" end;
def corners($textured):
  (.corners // [])
  | map(" (\(.x),\(.y),\(.z)" + (if $textured then " {\(.texture[0]),\(.texture[1])}" else "" end) + ")")
  | add // "";
def name($key): if has($key) then " " + .[$key].name else "" end;
def triple($key):
  if has($key) then " \($key)=(" + (.[$key] | map(tostring) | join(",")) + (if (.[$key] | length) == 3 then ")" else "" end)
  else "" end;

.records[]
| "\n[" + (.offset | pad(6)) + "] Type " + (.type | pad(2))
  + (if .type == 1 then colour + corners(false)
     elif .type == 2 then (if has("tmap") then " tmap=\(.tmap)" else "" end) + colour + corners(true)
     elif .type == 3 then name("pmp") + (if has("size") then " size=\(.size)" else "" end) + values_after(1000000000)
     elif .type == 4 then name("mip") + colour + values_after(0)
     elif .type | IN(5, 6, 8, 10) then values_after(5)
     elif .type | IN(7, 9, 13) then values_after(6)
     elif .type | IN(11, 16) then values_after(0)
     elif .type == 15 then triple("position") + triple("orientation") + name("object")
     else values_after(1000000000) end)
