<?php
for ($r = 1; $r <= 100; $r++) {
  $s = 0;
  for ($i = 1; $i <= 100000; $i++) { $s = $s + $i; }
}
echo $s;
